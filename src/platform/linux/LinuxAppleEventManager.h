// LinuxAppleEventManager: Apple events as D-Bus method calls on the session
// bus.
//
// An event is a call of HandleEvent on path /org/halvo/AppleEvent, interface
// org.halvo.AppleEvent, with body uua{sv} (event class, event identifier, no
// parameters), answered by an empty reply. The target picks the destination:
//   "bund"  the well-known bus name equal to the bundle identifier;
//   "psn "  (high, low; 32 bits each in host byte order) the bus connection
//           of the process whose id is the low half; when that process has
//           several connections, the oldest one.
// The bus never starts a service for a name that nobody owns. Sends go out on
// a connection of the manager's own, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/AppleEventManager.h"
#include "platform/linux/DBusConnection.h"

namespace hv {

class LinuxAppleEventManager : public AppleEventManager {
 public:
  static constexpr const char* kObjectPath = "/org/halvo/AppleEvent";
  static constexpr const char* kInterface = "org.halvo.AppleEvent";
  static constexpr const char* kMethod = "HandleEvent";

  // Connects to the session bus. Blocks for the bus's answer; any thread.
  // Answers nullptr and sets `*error` when the bus cannot be reached.
  static std::unique_ptr<LinuxAppleEventManager> create(std::string* error);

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

  // Sends `event` and blocks until the reply, an error or the timeout
  // (positive: in ticks of 1/60 s; otherwise 60 s), handling nothing else
  // meanwhile; every send waits, whatever `sendMode` says. Any thread; sends
  // from several threads go one after another. On success `*reply` (when
  // given) is an empty event. Answers procNotFound when no connection matches
  // the target (an identifier that is no well-known bus name, a serial number
  // of no connected process), errAETimeout when no reply came in time,
  // errAEEventFailed for an error reply or a lost bus, and paramErr for
  // something that is not an event or a target type other than "bund" and
  // "psn ".
  OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
               AESendPriority priority, std::int32_t timeoutInTicks) override;

  // Empties `desc` and makes it typeNull. Never blocks; any thread. Answers
  // paramErr for a missing descriptor.
  OSErr AEDisposeDesc(AEDesc* desc) override;

 private:
  explicit LinuxAppleEventManager(std::unique_ptr<DBusConnection> connection);
  // The bus name to send an event for `target` to, or an error status.
  OSErr destinationFor(const AEDesc& target, std::string* destination);
  std::optional<std::string> connectionOfProcess(std::uint32_t pid);
  OSErr call(const std::string& destination, const AppleEvent& event, std::uint64_t timeoutUsec);

  std::mutex mutex_;
  std::unique_ptr<DBusConnection> connection_;
};

}  // namespace hv
