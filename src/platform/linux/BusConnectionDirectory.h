// BusConnectionDirectory: the connections on the session bus and the
// process behind each, kept up to date on the run loop, so that the process
// of a connection is asked of the bus once per connection, not once per
// lookup.
//
// It follows NameOwnerChanged on a connection that the loop carries: a new
// unique name (a new connection) is asked for its process id at once,
// without waiting (one GetConnectionUnixProcessID, answered on the loop); a
// unique name that loses its owner is forgotten. At start it lists the
// names on the bus and asks for each in the same way. Unique names are never
// reused by the bus, so an answer stays true for as long as the name lives.
//
// Two signs that a program has just started, on which the workspace looks
// for new applications at once, are told to listeners (tellStarts()): a new
// connection, and its process as soon as the bus has answered, and a
// well-known name taken.
//
// The directory may lag behind the bus (the loop is busy, or an answer has
// not come yet): lookups say which names are still unanswered, and a caller
// that must be sure asks the bus itself and reports what it learned
// (learn()).
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadChecker.h"

namespace hv {

class BusConnectionDirectory {
 public:
  // What the directory knows of the connections of one process.
  struct Lookup {
    // The process's connections, oldest first.
    std::vector<std::string> connections;
    // Live connections whose process is not known yet, oldest first.
    std::vector<std::string> unanswered;
  };

  // Starts following `bus`, which the loop carries and which stays open for
  // the directory's life; `bus` must not be the connection that a caller
  // looks up. Sends the match and the listing without waiting. On the loop's
  // thread. Answers nullptr when sd-bus refuses the match.
  static std::unique_ptr<BusConnectionDirectory> create(sd_bus* bus);

  // Stops following the bus. On the loop's thread.
  ~BusConnectionDirectory();
  BusConnectionDirectory(const BusConnectionDirectory&) = delete;
  BusConnectionDirectory& operator=(const BusConnectionDirectory&) = delete;

  // What the directory tells of programs starting, on the loop, after it
  // has taken the change in. Any of them may be empty.
  struct StartListeners {
    // A connection appeared: its process is being asked, and
    // processConnected or nameOwned follows.
    std::function<void()> connectionAppeared;
    // The process of a connection made since the directory was created,
    // once the bus has answered (not told for the connections listed at
    // start).
    std::function<void(pid_t)> processConnected;
    // A well-known name got an owner whose process is known (one still
    // being asked is told by processConnected), or the process of a new
    // connection could not be asked or was not answered (it left).
    std::function<void()> nameOwned;
  };

  // Replaces the listeners. On the loop's thread.
  void tellStarts(StartListeners listeners);

  // The connections of process `pid` and the unanswered ones, as the
  // directory knows them now. Does not block beyond the directory's lock;
  // any thread.
  Lookup lookup(pid_t pid) const;

  // The process of connection `name`; none when the directory does not
  // know it (not answered yet, gone, or not seen yet). Any thread.
  std::optional<pid_t> processOf(const std::string& name) const;

  // Records that `name` belongs to process `pid`, as a caller learned from
  // the bus; ignored for a name the directory does not hold (gone, or not
  // seen yet). Any thread.
  void learn(const std::string& name, pid_t pid);

  // Whether the name is a connection's (a unique name, ":1.42").
  static bool isUniqueName(const char* name) { return name != nullptr && name[0] == ':'; }

  // dbus-daemon numbers connections ":1.<serial>" in order, so a shorter
  // name, and among names of one length the smaller, is the older
  // connection. Any thread.
  static bool isOlderConnection(const std::string& a, const std::string& b);

 private:
  // One question to the bus still unanswered.
  struct Query {
    BusConnectionDirectory* directory;
    std::string name;
    // Whether the answer goes to the new-connection listener.
    bool isNew = false;
    sd_bus_slot* slot = nullptr;
  };

  explicit BusConnectionDirectory(sd_bus* bus) : bus_(bus) {}
  // Holds `name` and asks for its process; NO when it was held already or
  // the question could not be sent.
  bool add(const std::string& name, bool isNew);
  void remove(const std::string& name);
  // Whether the process of connection `name` is still being asked.
  bool isBeingAsked(const std::string& name) const;
  // Asks the bus for the process of `name`, answered on the loop; NO when
  // sd-bus refuses.
  bool askProcessOf(const std::string& name, bool isNew);
  void forget(Query* query);
  static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int onNames(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int onProcess(sd_bus_message* reply, void* userdata, sd_bus_error* error);

  sd_bus* const bus_;
  sd_bus_slot* match_ = nullptr;
  sd_bus_slot* listing_ = nullptr;
  // Loop's thread only; stable addresses, each the userdata of its slot.
  std::list<Query> queries_;
  StartListeners listeners_;
  // Unique name to process id; none while the bus has not answered.
  mutable Mutex mutex_;
  std::map<std::string, std::optional<pid_t>> connections_ HV_GUARDED_BY(mutex_);
  HV_THREAD_CHECKER(loopThread_);
};

}  // namespace hv
