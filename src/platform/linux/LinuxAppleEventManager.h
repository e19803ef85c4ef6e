// LinuxAppleEventManager: Apple events as D-Bus method calls on the session
// bus.
//
// An event is a call of HandleEvent on path /org/halvo/AppleEvent, interface
// org.halvo.AppleEvent, with body uua{sv} (event class, event identifier, no
// parameters), answered by an empty reply. The target picks the destination:
//   "bund"  the well-known bus name equal to the bundle identifier;
//   "psn "  (high, low; 32 bits each in host byte order) the bus connection
//           of the process whose id is the low half; when that process has
//           several connections, the oldest one. The connection is found
//           in the BusConnectionDirectory given at creation, which knows the
//           process of every connection; only connections it has no answer
//           for yet are asked of the bus (and when it knows none of the
//           process, the bus is asked for its names, and the connections
//           the directory does not know are asked).
// The bus never starts a service for a name that nobody owns. Sends go out on
// a connection of the manager's own, one at a time.
//
// A target that is still starting is waited for, as an application that is
// not ready yet takes its events once it is:
//   "bund"  a name without an owner is waited for while one of the user's
//           running applications carries that bundle identifier. Which
//           processes carry it is asked once, when the send begins (the
//           workspace's process table, through the lookup given at
//           creation); each is held by a pidfd. The wait ends when the name
//           gets an owner (a NameOwnerChanged signal for that name), when
//           every one of those processes has ended (procNotFound: the
//           events of a run that ended before it registered must not go to
//           the next run), or at the send's timeout. With no carrier at the
//           start the send fails at once.
//   "psn "  a live process without a bus connection is waited for: every new
//           connection (NameOwnerChanged for a new unique name) is asked for
//           its process id until one is the target's. The process's end
//           (pidfd) ends the wait with procNotFound; a process that does not
//           exist fails at once.
// Nothing is polled: the sending thread sleeps in poll() on the bus, the
// pidfds and a cancel descriptor. Sends wait one after another, so events to
// one target arrive in the order they were sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ScopedFd.h"
#include "platform/AppleEventManager.h"
#include "platform/linux/BusConnectionDirectory.h"
#include "platform/linux/BusWait.h"
#include "platform/linux/DBusConnection.h"

namespace hv {

class LinuxAppleEventManager : public AppleEventManager {
 public:
  static constexpr const char* kObjectPath = "/org/halvo/AppleEvent";
  static constexpr const char* kInterface = "org.halvo.AppleEvent";
  static constexpr const char* kMethod = "HandleEvent";

  // The process ids of the user's running applications whose bundle
  // identifier is exactly the one given; empty when none runs. Called on
  // the sending thread.
  using ApplicationProcesses = std::function<std::vector<pid_t>(const std::string&)>;

  // A manager whose own connection to the session bus is made at the first
  // send; `applicationProcesses` tells which processes carry a bundle
  // identifier, `directory` (none: every lookup asks the bus) which process
  // each connection belongs to; it outlives the manager. Does not block;
  // any thread. Answers nullptr and sets `*error` when the cancel
  // descriptor cannot be had.
  static std::unique_ptr<LinuxAppleEventManager> create(ApplicationProcesses applicationProcesses,
                                                        BusConnectionDirectory* directory,
                                                        std::string* error);
  ~LinuxAppleEventManager() override;
  LinuxAppleEventManager(const LinuxAppleEventManager&) = delete;
  LinuxAppleEventManager& operator=(const LinuxAppleEventManager&) = delete;

  // Builds an event with no parameters. Never blocks; any thread. Answers
  // paramErr for a missing result, missing target bytes or a non-empty
  // `parameterFormat`.
  OSErr AEBuildAppleEvent(AEEventClass eventClass, AEEventID eventID, DescType targetType,
                          const void* targetData, std::size_t targetLength, AEReturnID returnID,
                          AETransactionID transactionID, AppleEvent* result,
                          const char* parameterFormat) override;

  // Copies `size` bytes into a descriptor. Never blocks; any thread. Answers
  // paramErr for a missing result or missing bytes.
  OSErr AECreateDesc(DescType type, const void* data, std::size_t size, AEDesc* result) override;

  // Makes an event for a copy of `target`. Never blocks; any thread. Answers
  // paramErr for a missing target or result.
  OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEDesc* target,
                           AEReturnID returnID, AETransactionID transactionID,
                           AppleEvent* result) override;

  // Sends `event`, waiting for a target that is still starting (see above),
  // then for the reply, all within the timeout (positive: in ticks of
  // 1/60 s; otherwise 60 s); every send waits, whatever `sendMode` says.
  // Connects first when no send did yet (errAEEventFailed when the bus
  // cannot be reached). Blocks the calling thread for as long (call it off
  // the main thread);
  // sends from several threads go one after another. On success `*reply`
  // (when given) is an empty event. Answers procNotFound when the target
  // does not exist or ended while waited for (an identifier that is no
  // well-known bus name, a name without owner that no running application
  // carries, a serial number of no process), errAETimeout when the target or
  // its reply did not come in time, errAEEventFailed for an error reply, a
  // lost bus or after cancelAllSends(), and paramErr for something that is
  // not an event or a target type other than "bund" and "psn ".
  OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
               AESendPriority priority, std::int32_t timeoutInTicks) override HV_EXCLUDES(mutex_);

  // Empties `desc` and makes it typeNull. Never blocks; any thread. Answers
  // paramErr for a missing descriptor.
  OSErr AEDisposeDesc(AEDesc* desc) override;

  // Ends the send in progress at once with errAEEventFailed and makes every
  // later send fail so, without waiting: for the end of the process. Does
  // not block; any thread.
  void cancelAllSends();

 private:
  LinuxAppleEventManager(std::unique_ptr<DBusConnection> connection,
                         ApplicationProcesses applicationProcesses,
                         BusConnectionDirectory* directory, ScopedFd cancelDescriptor);
  OSErr sendToName(const std::vector<std::uint8_t>& data, const AppleEvent& event,
                   std::uint64_t deadlineUsec) HV_REQUIRES(mutex_);
  OSErr sendToProcess(const std::vector<std::uint8_t>& data, const AppleEvent& event,
                      std::uint64_t deadlineUsec) HV_REQUIRES(mutex_);
  // Waits for `name` to get an owner while one of its carriers runs.
  OSErr waitForOwner(const std::string& name, std::uint64_t deadlineUsec) HV_REQUIRES(mutex_);
  // Waits for a connection of the process `pid` (held by `process`).
  OSErr waitForConnection(pid_t pid, ProcessHandle process, std::uint64_t deadlineUsec,
                          std::string* connection) HV_REQUIRES(mutex_);
  // The oldest connection of `pid`: from the directory, asking the bus only
  // for the connections it has no answer for.
  std::optional<std::string> connectionOfProcess(pid_t pid) HV_REQUIRES(mutex_);
  // The same from the bus's list of names.
  std::optional<std::string> listedConnectionOfProcess(pid_t pid) HV_REQUIRES(mutex_);
  std::optional<pid_t> processOfConnection(const std::string& name) HV_REQUIRES(mutex_);
  bool hasOwner(const std::string& name) HV_REQUIRES(mutex_);
  // Calls HandleEvent on `destination` and waits for the reply.
  OSErr call(const std::string& destination, const AppleEvent& event, std::uint64_t deadlineUsec)
      HV_REQUIRES(mutex_);
  BusWait makeWait() const HV_REQUIRES(mutex_);

  // Held by a send from its start to its end, so that sends go one after
  // another.
  Mutex mutex_;
  // None until the first send connects.
  std::unique_ptr<DBusConnection> connection_ HV_GUARDED_BY(mutex_);
  const ApplicationProcesses applicationProcesses_;
  BusConnectionDirectory* const directory_;
  std::atomic<bool> cancelled_{false};
  const ScopedFd cancelDescriptor_;
};

}  // namespace hv
