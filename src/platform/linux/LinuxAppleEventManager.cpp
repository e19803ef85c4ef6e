#include "platform/linux/LinuxAppleEventManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hv {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr std::uint64_t kDefaultTimeoutUsec = 60'000'000;

std::uint64_t timeoutUsecFor(std::int32_t ticks) {
  if (ticks <= 0) return kDefaultTimeoutUsec;
  return static_cast<std::uint64_t>(ticks) * 1'000'000u / 60u;
}

OSErr statusForFailedCall(int result, const sd_bus_error& error) {
  if (result == -ETIMEDOUT || sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT))
    return errAETimeout;
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
    return procNotFound;
  return errAEEventFailed;
}

// dbus-daemon names connections ":1.<serial>", so a shorter name, and among
// names of one length the smaller, belongs to an older connection.
bool isOlderConnection(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::unique_ptr<LinuxAppleEventManager> LinuxAppleEventManager::create(std::string* error) {
  auto connection = DBusConnection::openSession(error);
  if (!connection) return nullptr;
  return std::unique_ptr<LinuxAppleEventManager>(new LinuxAppleEventManager(std::move(connection)));
}

LinuxAppleEventManager::LinuxAppleEventManager(std::unique_ptr<DBusConnection> connection)
    : connection_(std::move(connection)) {}

OSErr LinuxAppleEventManager::AEBuildAppleEvent(AEEventClass eventClass, AEEventID eventID,
                                                DescType targetType, const void* targetData,
                                                std::size_t targetLength, AEReturnID returnID,
                                                AETransactionID transactionID, AppleEvent* result,
                                                const char* parameterFormat) {
  if (result == nullptr || (parameterFormat != nullptr && *parameterFormat != '\0'))
    return paramErr;
  AEDesc target;
  if (OSErr error = AECreateDesc(targetType, targetData, targetLength, &target)) return error;
  return AECreateAppleEvent(eventClass, eventID, &target, returnID, transactionID, result);
}

OSErr LinuxAppleEventManager::AECreateDesc(DescType type, const void* data, std::size_t size,
                                           AEDesc* result) {
  if (result == nullptr || (data == nullptr && size > 0)) return paramErr;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  result->descriptorType = type;
  result->data.assign(bytes, bytes + size);
  return noErr;
}

OSErr LinuxAppleEventManager::AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID,
                                                 const AEDesc* target, AEReturnID returnID,
                                                 AETransactionID transactionID,
                                                 AppleEvent* result) {
  if (target == nullptr || result == nullptr) return paramErr;
  *result = AppleEvent{};
  result->descriptorType = typeAppleEvent;
  result->eventClass = eventClass;
  result->eventID = eventID;
  result->target = *target;
  result->returnID = returnID;
  result->transactionID = transactionID;
  return noErr;
}

OSErr LinuxAppleEventManager::AESend(const AppleEvent* event, AppleEvent* reply, AESendMode,
                                     AESendPriority, std::int32_t timeoutInTicks) {
  if (event == nullptr || event->descriptorType != typeAppleEvent) return paramErr;
  std::lock_guard lock(mutex_);
  std::string destination;
  OSErr status = destinationFor(event->target, &destination);
  if (status == noErr) status = call(destination, *event, timeoutUsecFor(timeoutInTicks));
  if (status == noErr && reply != nullptr) {
    *reply = AppleEvent{};
    reply->descriptorType = typeAppleEvent;
  }
  return status;
}

OSErr LinuxAppleEventManager::AEDisposeDesc(AEDesc* desc) {
  if (desc == nullptr) return paramErr;
  desc->descriptorType = typeNull;
  desc->data.clear();
  return noErr;
}

OSErr LinuxAppleEventManager::destinationFor(const AEDesc& target, std::string* destination) {
  const std::vector<std::uint8_t>& data = target.data;
  if (target.descriptorType == typeApplicationBundleID) {
    destination->assign(data.begin(), data.end());
    // A NUL would cut the name short, and a unique name is no application's.
    const bool wellKnownForm = destination->find('\0') == std::string::npos &&
                               !destination->empty() && destination->front() != ':';
    return wellKnownForm ? noErr : procNotFound;
  }
  if (target.descriptorType == typeProcessSerialNumber) {
    std::uint32_t halves[2];
    if (data.size() != sizeof halves) return paramErr;
    std::memcpy(halves, data.data(), sizeof halves);
    if (halves[0] != 0 || halves[1] == 0) return procNotFound;
    auto connection = connectionOfProcess(halves[1]);
    if (!connection) return procNotFound;
    *destination = *connection;
    return noErr;
  }
  return paramErr;
}

// Asks the bus for every connection and the process behind each.
std::optional<std::string> LinuxAppleEventManager::connectionOfProcess(std::uint32_t pid) {
  sd_bus* bus = connection_->bus();
  const char* self = nullptr;
  sd_bus_get_unique_name(bus, &self);
  sd_bus_message* names = nullptr;
  char** list = nullptr;
  if (sd_bus_call_method(bus, kBusName, kBusPath, kBusName, "ListNames", nullptr, &names, "") < 0 ||
      sd_bus_message_read_strv(names, &list) < 0) {
    sd_bus_message_unref(names);
    return std::nullopt;
  }
  sd_bus_message_unref(names);
  std::optional<std::string> oldest;
  for (char** name = list; name && *name; ++name) {
    const std::string candidate = *name;
    std::free(*name);
    if (candidate.empty() || candidate.front() != ':' || (self && candidate == self)) continue;
    if (oldest && !isOlderConnection(candidate, *oldest)) continue;
    sd_bus_message* answer = nullptr;
    std::uint32_t candidatePid = 0;
    if (sd_bus_call_method(bus, kBusName, kBusPath, kBusName, "GetConnectionUnixProcessID", nullptr,
                           &answer, "s", candidate.c_str()) >= 0 &&
        sd_bus_message_read(answer, "u", &candidatePid) >= 0 && candidatePid == pid)
      oldest = candidate;
    sd_bus_message_unref(answer);
  }
  std::free(list);
  return oldest;
}

OSErr LinuxAppleEventManager::call(const std::string& destination, const AppleEvent& event,
                                   std::uint64_t timeoutUsec) {
  sd_bus* bus = connection_->bus();
  sd_bus_message* request = nullptr;
  // sd-bus checks the destination: an identifier that is not a valid bus
  // name fails here.
  if (sd_bus_message_new_method_call(bus, &request, destination.c_str(), kObjectPath, kInterface,
                                     kMethod) < 0)
    return procNotFound;
  OSErr status = errAEEventFailed;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* answer = nullptr;
  if (sd_bus_message_set_auto_start(request, 0) >= 0 &&
      sd_bus_message_append(request, "uua{sv}", event.eventClass, event.eventID, 0) >= 0) {
    const int result = sd_bus_call(bus, request, timeoutUsec, &error, &answer);
    status = result >= 0 ? noErr : statusForFailedCall(result, error);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(answer);
  sd_bus_message_unref(request);
  // Nothing but replies is expected here; dispatch whatever else came in
  // (the bus's own signals) so that nothing piles up.
  while (sd_bus_process(bus, nullptr) > 0) {
  }
  return status;
}

}  // namespace hv
