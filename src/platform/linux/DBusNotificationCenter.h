// DBusNotificationCenter: the user's distributed notification centre, on the
// D-Bus session bus.
//
// A post is a broadcast signal: path /org/halvo/DistributedNotificationCenter,
// interface org.halvo.DistributedNotificationCenter, member Notification,
// body sba{sv} (the name; whether a user info is present; the user info, empty
// when absent). User-info values map to D-Bus types as DBusValue describes; a
// user info that is not a dictionary is posted as absent, and one that holds
// anything D-Bus cannot carry is not posted at all.
//
// Each observation is a bus match on the signal's interface, member and arg0
// (the name), from any sender. Handlers run on the run loop that the centre
// was made with. A signal whose body is not sba{sv}, or passes one of the
// limits of DBusBodyLimits, is ignored before any of it is converted.
//
// The loop's thread posts on the connection that the loop carries; other
// threads post on a second connection of the centre, made at the first such
// post, one at a time. Both are flushed after every post, so peers see it at
// once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadChecker.h"
#include "platform/Notification.h"
#include "platform/linux/DBusConnection.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

class DBusNotificationCenter : public NotificationCenter {
 public:
  static constexpr const char* kObjectPath = "/org/halvo/DistributedNotificationCenter";
  static constexpr const char* kInterface = "org.halvo.DistributedNotificationCenter";
  static constexpr const char* kMember = "Notification";

  // Connects to the session bus and attaches the connection to `loop`.
  // Blocks for the bus's answer; on the loop's thread. Answers
  // nullptr and sets `*error` when the bus cannot be reached.
  static std::unique_ptr<DBusNotificationCenter> create(LinuxRunLoop& loop, std::string* error);
  ~DBusNotificationCenter() override;
  DBusNotificationCenter(const DBusNotificationCenter&) = delete;
  DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

  // Observes `name`; `handler` runs on the loop. Does not wait for the bus:
  // the match is written to it at once, and posts that the bus reads after
  // it (any later post on the loop's connection, for one) are delivered. On
  // the loop's thread the registration is made at once; from another thread
  // it is handed to the loop. Failures are silent.
  void addObserver(const void* observer, const std::string& name,
                   NotificationHandler handler) override;

  // Ends every observation of `observer`. Does not wait for the bus. From a
  // thread other than the loop's, it takes effect when the loop gets to it.
  void removeObserver(const void* observer) override;

  // Broadcasts the notification. Any thread; blocks only while the signal is
  // written to the bus (and, at the first post off the loop's thread, while
  // the second connection is made). Failures (a name that is not valid UTF-8, a user
  // info that D-Bus cannot carry, a lost bus) are silent: nothing is sent.
  void postNotification(const std::string& name, const std::optional<Value>& userInfo) override;

  // Broadcasts the notification as postNotification() does, and answers
  // whether it was written to the bus. Any thread; blocks likewise.
  bool post(const std::string& name, const std::optional<Value>& userInfo);

  // The connection that the loop carries, for another service of the loop
  // to follow signals on (it must not take the messages of this centre's
  // filter). Owned by the centre. The loop's thread only.
  sd_bus* loopBus() const {
    HV_CHECK_CALLED_ON(loop_.isLoopThread());
    return loopConnection_->bus();
  }

  // The match rule that observes `name`, with the name quoted as D-Bus match
  // rules require.
  static std::string matchRule(const std::string& name);

  // The notification that `message` carries: nullopt for anything but a
  // Notification signal of body sba{sv} that DBusBodyLimits admit. Reads the
  // message from the start of its body. Never blocks; the thread that owns
  // the message.
  static std::optional<Notification> readNotification(sd_bus_message* message);

 private:
  struct Registration {
    const void* observer;
    std::string name;
    NotificationHandler handler;
  };

  DBusNotificationCenter(LinuxRunLoop& loop, std::unique_ptr<DBusConnection> loopConnection);
  bool attach();
  void registerOnLoop(const void* observer, const std::string& name, NotificationHandler handler);
  void unregisterOnLoop(const void* observer);
  void callBus(const char* method, const std::string& rule);
  static bool send(sd_bus* bus, const std::string& name, const std::optional<Value>& userInfo);
  // The signal for a post, or nullptr when it cannot be made.
  static BusMessage buildSignal(sd_bus* bus, const std::string& name,
                                const std::optional<Value>& userInfo);
  static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
  void deliver(const Notification& notification);

  LinuxRunLoop& loop_;
  // Loop thread only: observing and the loop thread's posts.
  std::unique_ptr<DBusConnection> loopConnection_;
  BusSlot filter_;
  std::vector<Registration> registrations_;
  // Posts from other threads, one at a time; none until the first.
  Mutex postMutex_;
  std::unique_ptr<DBusConnection> postConnection_ HV_GUARDED_BY(postMutex_);
};

}  // namespace hv
