// DBusAgentStatus: the agent's status as a read-only object on the session
// bus, for administrators and hvhelper to ask.
//
// Object /org/halvo/OutlookPluginAgent, interface
// org.halvo.OutlookPluginAgent1, on the connection that owns the agent's
// well-known name (AgentBusName). Its properties (docs/linux-platform.md):
//
//   Version                s      the agent's version
//   SystemVersion          s      the system version it acts for ("" unknown)
//   Mode                   s      "socket" or "notifications"
//   SocketPath             s      the plug-in's socket ("" in notifications)
//   SocketState            s      "serving", "waiting-for-container",
//                                 "retrying: <reason>" or "off"
//   OutlookRunning         b
//   PluginLoaded           b      the load events went to this Outlook run
//   PluginConnected        b      a plug-in is connected to the socket
//   MessagesFromPlugin     t      plug-in messages posted to the client
//   MessagesToPlugin       t      messages written whole to the plug-in
//   DroppedMessages        a{st}  reason -> count, every reason listed
//   LastUpdateCheck        t      unix seconds, 0 = never
//   LastUpdateCheckResult  s      "" = never
//
// Reports arrive from any thread into an AgentStatusRecord. Reading a
// property reads the record, on the loop's thread, only when a peer asks.
// Changes are announced with org.freedesktop.DBus.Properties.PropertiesChanged
// (values included) at most once a second: the first change after a quiet
// second goes out at once, later ones together when the second has passed
// (AnnouncementPacer). A reporting thread hands changes to the loop once per
// announcement at most; while nothing changes no timer is armed and nothing
// wakes the loop.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "base/Mutex.h"
#include "platform/AgentStatusRecord.h"
#include "platform/AnnouncementPacer.h"
#include "platform/linux/DBusConnection.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

class DBusAgentStatus {
 public:
  static constexpr const char* kObjectPath = "/org/halvo/OutlookPluginAgent";
  static constexpr const char* kInterface = "org.halvo.OutlookPluginAgent1";
  static constexpr std::chrono::seconds kAnnouncementGap{1};

  // Exports the object on `connection` and attaches the connection to
  // `loop`. `gap`: the least time between two announcements. Loop's thread;
  // does not block. Answers nullptr when sd-bus or sd-event refuses.
  static std::unique_ptr<DBusAgentStatus> create(
      LinuxRunLoop& loop, std::unique_ptr<DBusConnection> connection, std::string version,
      std::string systemVersion,
      std::chrono::microseconds gap = std::chrono::microseconds(kAnnouncementGap));
  // Withdraws the object and detaches the connection. Loop's thread, with
  // no reporter left.
  ~DBusAgentStatus();
  DBusAgentStatus(const DBusAgentStatus&) = delete;
  DBusAgentStatus& operator=(const DBusAgentStatus&) = delete;

  // Where the agent reports to. Any thread.
  AgentStatusRecord& record() { return record_; }

 private:
  DBusAgentStatus(LinuxRunLoop& loop, std::unique_ptr<DBusConnection> connection,
                  std::string version, std::string systemVersion, std::chrono::microseconds gap);
  bool exportObject();
  // A report changed `field`. Reporting thread.
  void onChanged(AgentStatusRecord::Field field);
  // On the loop: announces at once or arms the timer.
  void scheduleAnnouncement();
  // On the loop: sends PropertiesChanged for what changed since the last.
  void announce();
  static int onTimer(sd_event_source* source, std::uint64_t usec, void* userdata);
  static int getProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                         sd_bus_message* reply, void* userdata, sd_bus_error* error);
  int appendProperty(const std::string& property, sd_bus_message* reply) const;

  LinuxRunLoop& loop_;
  std::unique_ptr<DBusConnection> connection_;
  const std::string version_;
  const std::string systemVersion_;
  AgentStatusRecord record_;
  BusSlot slot_;
  // One-shot, armed only while changes wait for the gap to pass.
  EventSource timer_;
  // Loop's thread only.
  AnnouncementPacer pacer_;

  Mutex changesMutex_;
  // Properties changed since the last announcement.
  std::set<std::string> changed_ HV_GUARDED_BY(changesMutex_);
  // The loop has been told about changed_ and has not announced them yet.
  bool loopTold_ HV_GUARDED_BY(changesMutex_) = false;
};

}  // namespace hv
