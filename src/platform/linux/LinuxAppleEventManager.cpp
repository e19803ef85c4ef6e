/*
 * Turns Apple events into D-Bus HandleEvent method calls on the session bus and waits for their
 * replies. AESend takes the mutex, opens the manager's connection on first use, then hands the
 * event to sendToName or sendToProcess according to the target type. Each of these resolves a
 * destination, waiting in waitForOwner or waitForConnection when the target is not on the bus yet,
 * and passes it to call(). The bus callbacks write through their userdata pointers into locals of
 * the waiting method: the owned flag, the new-connection list and the PendingCall. Each BusSlot is
 * declared after the local it feeds, so the callback is removed before that local goes away.
 * statusForFailedCall and statusOf turn bus errors and wait outcomes into OSErr codes.
 */
#include "platform/linux/LinuxAppleEventManager.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/SystemdObjects.h"

namespace hv {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Sixty seconds, used when the caller gives no positive timeout.
constexpr std::uint64_t kDefaultTimeoutUsec = 60'000'000;

// Ticks are 1/60 s. The product is formed in 64 bits before the division, so it cannot overflow
// and short timeouts keep their precision. For example, 120 ticks gives 120 × 1,000,000 / 60 =
// 2,000,000 µs, and 1 tick gives 16,666 µs.
std::uint64_t timeoutUsecFor(std::int32_t ticks) {
  if (ticks <= 0) return kDefaultTimeoutUsec;
  return static_cast<std::uint64_t>(ticks) * 1'000'000u / 60u;
}

// `result` is a negative errno, matching -ETIMEDOUT. A timeout shows up either as that errno or as
// a NoReply or Timeout error name, and both give errAETimeout. A destination without an owner
// gives procNotFound, and any other error reply gives errAEEventFailed.
OSErr statusForFailedCall(int result, const sd_bus_error& error) {
  if (result == -ETIMEDOUT || sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT))
    return errAETimeout;
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
    return procNotFound;
  return errAEEventFailed;
}

// Cancelled and BusFailed fall through to errAEEventFailed, which is what a send answers after
// cancelAllSends() or when the bus is lost.
OSErr statusOf(BusWait::Outcome outcome) {
  switch (outcome) {
    case BusWait::Outcome::Done:
      return noErr;
    case BusWait::Outcome::ProcessesEnded:
      return procNotFound;
    case BusWait::Outcome::TimedOut:
      return errAETimeout;
    case BusWait::Outcome::Cancelled:
    case BusWait::Outcome::BusFailed:
      break;
  }
  return errAEEventFailed;
}

bool isOlderConnection(const std::string& a, const std::string& b) {
  return BusConnectionDirectory::isOlderConnection(a, b);
}

// NameOwnerChanged (name, old owner, new owner) for one name: notes that the
// name has an owner now.
int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  // The match rule's arg0 already limits this to one name, so any non-empty new owner means the
  // name is owned now. A release, which has an empty new owner, and an unreadable message both
  // leave the flag as it was.
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 && *newOwner != '\0')
    *static_cast<bool*>(userdata) = true;
  return 0;
}

// NameOwnerChanged for any name: collects the unique names of new
// connections (a unique name that had no owner and has one now).
int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  // Unique names start with ':'. An empty old owner together with a non-empty new owner marks a
  // connection that has just appeared. Well-known names and disconnections are skipped.
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 && name[0] == ':' &&
      *oldOwner == '\0' && *newOwner != '\0')
    static_cast<std::vector<std::string>*>(userdata)->push_back(name);
  return 0;
}

// The outcome of a method call, filled in by its reply.
struct PendingCall {
  bool replied = false;
  // Read only after `replied` is set, and onReply always sets this too.
  OSErr status = errAEEventFailed;
};

// sd_bus_message_get_errno gives a positive errno, so it is negated to the form
// statusForFailedCall expects. A reply without an error leaves noErr.
int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingCall*>(userdata);
  pending->replied = true;
  pending->status = noErr;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply))
    pending->status = statusForFailedCall(-sd_bus_message_get_errno(reply), *error);
  return 0;
}

// The HandleEvent call of `event` to `destination`; nullptr when sd-bus
// refuses the destination (not a valid bus name) or the message.
BusMessage newEventCall(sd_bus* bus, const std::string& destination, const AppleEvent& event) {
  sd_bus_message* created = nullptr;
  if (sd_bus_message_new_method_call(
          bus, &created, destination.c_str(), LinuxAppleEventManager::kObjectPath,
          LinuxAppleEventManager::kInterface, LinuxAppleEventManager::kMethod) < 0)
    return nullptr;
  BusMessage request(created);
  // With auto-start off, the bus does not activate a service for a name nobody owns. The body is
  // the event class, the event id and a dictionary with zero entries.
  if (sd_bus_message_set_auto_start(request.get(), 0) < 0 ||
      sd_bus_message_append(request.get(), "uua{sv}", event.eventClass, event.eventID, 0) < 0)
    return nullptr;
  return request;
}

}  // namespace

std::unique_ptr<LinuxAppleEventManager> LinuxAppleEventManager::create(
    ApplicationProcesses applicationProcesses, BusConnectionDirectory* directory,
    std::string* error) {
  // cancelAllSends() writes to this eventfd, which wakes a send that is sleeping in a BusWait.
  ScopedFd cancelDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancelDescriptor) {
    if (error) *error = std::string("cannot make an eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  // No connection yet; AESend opens it on the sending thread.
  return std::unique_ptr<LinuxAppleEventManager>(new LinuxAppleEventManager(
      nullptr, std::move(applicationProcesses), directory, std::move(cancelDescriptor)));
}

LinuxAppleEventManager::LinuxAppleEventManager(std::unique_ptr<DBusConnection> connection,
                                               ApplicationProcesses applicationProcesses,
                                               BusConnectionDirectory* directory,
                                               ScopedFd cancelDescriptor)
    : connection_(std::move(connection)),
      applicationProcesses_(std::move(applicationProcesses)),
      directory_(directory),
      cancelDescriptor_(std::move(cancelDescriptor)) {}

LinuxAppleEventManager::~LinuxAppleEventManager() = default;

OSErr LinuxAppleEventManager::AEBuildAppleEvent(AEEventClass eventClass, AEEventID eventID,
                                                DescType targetType, const void* targetData,
                                                std::size_t targetLength, AEReturnID returnID,
                                                AETransactionID transactionID, AppleEvent* result,
                                                const char* parameterFormat) {
  // Events carry no parameters, so only a null or empty format is accepted.
  if (result == nullptr || (parameterFormat != nullptr && *parameterFormat != '\0'))
    return paramErr;
  AEDesc target;
  if (OSErr error = AECreateDesc(targetType, targetData, targetLength, &target)) return error;
  // The target descriptor is copied into the event.
  return AECreateAppleEvent(eventClass, eventID, &target, returnID, transactionID, result);
}

OSErr LinuxAppleEventManager::AECreateDesc(DescType type, const void* data, std::size_t size,
                                           AEDesc* result) {
  // Null data is allowed only with size 0, which gives an empty descriptor.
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
  // The event's own descriptor gets type typeAppleEvent, with no bytes.
  if (target == nullptr || result == nullptr) return paramErr;
  *result = AppleEvent{{typeAppleEvent, {}}, eventClass, eventID, *target, returnID, transactionID};
  return noErr;
}

OSErr LinuxAppleEventManager::AESend(const AppleEvent* event, AppleEvent* reply, AESendMode,
                                     AESendPriority, std::int32_t timeoutInTicks) {
  if (event == nullptr || event->descriptorType != typeAppleEvent) return paramErr;
  // The deadline is fixed before the lock is taken, so time spent queued behind another send
  // counts against this send's timeout.
  const std::uint64_t deadlineUsec = BusWait::nowUsec() + timeoutUsecFor(timeoutInTicks);
  MutexLock lock(mutex_);
  // Checked under the lock, so a send that was queued when cancelAllSends() ran fails at once.
  if (cancelled_) return errAEEventFailed;
  // Connected at the first send, on the sending thread: start-up does not
  // wait for it. A bus that cannot be reached fails the send.
  if (!connection_) connection_ = DBusConnection::openSession(nullptr);
  // A failed open leaves connection_ empty, so the next send tries to open it again.
  if (!connection_) return errAEEventFailed;
  // paramErr remains for any target type other than bundle identifier and process serial number.
  OSErr status = paramErr;
  if (event->target.descriptorType == typeApplicationBundleID)
    status = sendToName(event->target.data, *event, deadlineUsec);
  else if (event->target.descriptorType == typeProcessSerialNumber)
    status = sendToProcess(event->target.data, *event, deadlineUsec);
  // The reply is written only on success.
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

void LinuxAppleEventManager::cancelAllSends() {
  // The flag is set before the eventfd is written, so a send that has not yet taken the lock also
  // sees it at its check.
  cancelled_ = true;
  const std::uint64_t one = 1;
  // Fails only when the counter is saturated, which already wakes a wait.
  [[maybe_unused]] const ssize_t written = ::write(cancelDescriptor_.get(), &one, sizeof one);
}

OSErr LinuxAppleEventManager::sendToName(const std::vector<std::uint8_t>& data,
                                         const AppleEvent& event, std::uint64_t deadlineUsec) {
  // The target's bytes are taken as the bus name text, with no terminator.
  const std::string name(data.begin(), data.end());
  // A NUL would cut the name short, and a unique name is no application's.
  if (name.empty() || name.find('\0') != std::string::npos || name.front() == ':')
    return procNotFound;
  // sd-bus checks the destination: an identifier that is not a valid bus
  // name fails here, before it goes into a match rule.
  if (!newEventCall(connection_->bus(), name, event)) return procNotFound;
  if (OSErr status = waitForOwner(name, deadlineUsec)) return status;
  // If the owner leaves between the wait and the call, the error reply maps to procNotFound.
  return call(name, event, deadlineUsec);
}

OSErr LinuxAppleEventManager::sendToProcess(const std::vector<std::uint8_t>& data,
                                            const AppleEvent& event, std::uint64_t deadlineUsec) {
  // The descriptor holds two 32-bit halves in host order: high first, then low.
  std::uint32_t halves[2];
  if (data.size() != sizeof halves) return paramErr;
  std::memcpy(halves, data.data(), sizeof halves);
  // The low half is the pid. A value above INT_MAX becomes a negative pid_t (0x80000000, for
  // example), and the check below answers procNotFound for it.
  const auto pid = static_cast<pid_t>(halves[1]);
  // A non-zero high half never names a process here.
  if (halves[0] != 0 || pid <= 0) return procNotFound;
  // The process is held from here on, so that the wait can see it end.
  auto process = ProcessHandle::open(pid);
  if (!process || process->hasEnded()) return procNotFound;
  std::string destination;
  if (OSErr status = waitForConnection(pid, std::move(*process), deadlineUsec, &destination))
    return status;
  return call(destination, event, deadlineUsec);
}

// The match is in place before the owner is asked for, so that an owner
// that comes in between is seen either way.
OSErr LinuxAppleEventManager::waitForOwner(const std::string& name, std::uint64_t deadlineUsec) {
  sd_bus* bus = connection_->bus();
  bool owned = false;
  sd_bus_slot* slot = nullptr;
  // The rule takes only the bus daemon's NameOwnerChanged signals whose first argument is `name`.
  // sendToName has already checked that sd-bus accepts the name.
  const std::string rule = std::string("type='signal',sender='") + kBusName + "',path='" +
                           kBusPath + "',interface='" + kBusName +
                           "',member='NameOwnerChanged',arg0='" + name + "'";
  if (sd_bus_add_match(bus, &slot, rule.c_str(), &onOwnerChanged, &owned) < 0)
    return errAEEventFailed;
  const BusSlot match(slot);
  OSErr status = noErr;
  // A name that is owned already needs no wait; its match is simply dropped.
  if (!hasOwner(name)) {
    std::vector<ProcessHandle> carriers;
    // With no lookup function given, there are no carriers, so the result is procNotFound.
    if (applicationProcesses_)
      for (const pid_t pid : applicationProcesses_(name))
        if (auto carrier = ProcessHandle::open(pid)) carriers.push_back(std::move(*carrier));
    if (carriers.empty()) {
      status = procNotFound;
    } else {
      BusWait wait = makeWait();
      wait.watchProcesses(std::move(carriers));
      // `owned` is set by onOwnerChanged while the wait runs. Done gives noErr, and the end of
      // every carrier gives procNotFound.
      status = statusOf(wait.until([&owned] { return owned; }, deadlineUsec));
    }
  }
  return status;
}

OSErr LinuxAppleEventManager::waitForConnection(pid_t pid, ProcessHandle process,
                                                std::uint64_t deadlineUsec,
                                                std::string* connection) {
  // A process that is on the bus already needs no match (nor its round
  // trips); otherwise the match goes in first and the bus is asked again, so
  // that a connection made in between is seen either way.
  if (auto existing = connectionOfProcess(pid)) {
    *connection = *existing;
    return noErr;
  }
  sd_bus* bus = connection_->bus();
  std::vector<std::string> newConnections;
  sd_bus_slot* slot = nullptr;
  // This matches every NameOwnerChanged signal from the bus daemon; onNameOwnerChanged does the
  // filtering.
  if (sd_bus_match_signal(bus, &slot, kBusName, kBusPath, kBusName, "NameOwnerChanged",
                          &onNameOwnerChanged, &newConnections) < 0)
    return errAEEventFailed;
  const BusSlot match(slot);
  OSErr status = noErr;
  // Asked again now that the match is in place.
  if (auto existing = connectionOfProcess(pid)) {
    *connection = *existing;
  } else {
    BusWait wait = makeWait();
    std::vector<ProcessHandle> target;
    target.push_back(std::move(process));
    wait.watchProcesses(std::move(target));
    std::optional<std::string> found;
    // Done only means that some new connection appeared, so the loop waits again until one of them
    // belongs to `pid`. std::exchange takes the current batch and leaves the list empty, so the
    // predicate is false for the next wait. Once the status is not noErr, the rest of the batch is
    // skipped.
    while (!found && status == noErr) {
      status =
          statusOf(wait.until([&newConnections] { return !newConnections.empty(); }, deadlineUsec));
      for (const std::string& name : std::exchange(newConnections, {}))
        if (!found && status == noErr && processOfConnection(name) == pid) found = name;
    }
    if (found) *connection = *found;
  }
  return status;
}

std::optional<std::string> LinuxAppleEventManager::connectionOfProcess(pid_t pid) {
  if (directory_ == nullptr) return listedConnectionOfProcess(pid);
  const char* self = nullptr;
  // The manager's own connection is skipped below.
  sd_bus_get_unique_name(connection_->bus(), &self);
  const BusConnectionDirectory::Lookup known = directory_->lookup(pid);
  std::optional<std::string> oldest;
  // The loop breaks at the first unanswered name that is not older than the current candidate. It
  // therefore relies on `unanswered` being ordered oldest first.
  if (!known.connections.empty()) oldest = known.connections.front();
  // Only an unanswered connection older than the oldest known one can be an
  // older one of the process.
  for (const std::string& name : known.unanswered) {
    if (oldest && !isOlderConnection(name, *oldest)) break;
    if (self && name == self) continue;
    // processOfConnection also records the answer in the directory, so later lookups need not ask
    // again.
    if (processOfConnection(name) == pid) oldest = name;
  }
  if (oldest) return oldest;
  // The directory may lag behind the bus: the bus's own list decides.
  return listedConnectionOfProcess(pid);
}

// Asks the bus for every connection, and for the process behind each that
// the directory does not know.
std::optional<std::string> LinuxAppleEventManager::listedConnectionOfProcess(pid_t pid) {
  sd_bus* bus = connection_->bus();
  const char* self = nullptr;
  sd_bus_get_unique_name(bus, &self);
  char** list = nullptr;
  // The bus daemon's list of every name. StringArray frees the list when it goes out of scope.
  const BusMessage names = callBusDaemon(bus, "ListNames", "");
  if (!names || sd_bus_message_read_strv(names.get(), &list) < 0) return std::nullopt;
  const StringArray owned(list);
  std::optional<std::string> oldest;
  for (char** name = list; name && *name; ++name) {
    const std::string candidate = *name;
    // Only unique names count, and never the manager's own.
    if (candidate.empty() || candidate.front() != ':' || (self && candidate == self)) continue;
    // A name that is not older than the current best is skipped before any bus round trip.
    if (oldest && !isOlderConnection(candidate, *oldest)) continue;
    std::optional<pid_t> process = directory_ ? directory_->processOf(candidate) : std::nullopt;
    // A connection that has gone answers none, which never equals `pid`.
    if (!process) process = processOfConnection(candidate);
    if (process == pid) oldest = candidate;
  }
  return oldest;
}

std::optional<pid_t> LinuxAppleEventManager::processOfConnection(const std::string& name) {
  const BusMessage answer =
      callBusDaemon(connection_->bus(), "GetConnectionUnixProcessID", "s", name.c_str());
  std::uint32_t pid = 0;
  if (!answer || sd_bus_message_read(answer.get(), "u", &pid) < 0) return std::nullopt;
  // Each answer is recorded in the directory.
  if (directory_) directory_->learn(name, static_cast<pid_t>(pid));
  return static_cast<pid_t>(pid);
}

bool LinuxAppleEventManager::hasOwner(const std::string& name) {
  const BusMessage answer = callBusDaemon(connection_->bus(), "NameHasOwner", "s", name.c_str());
  int owned = 0;
  // A failed call or an unreadable answer counts as no owner.
  return answer && sd_bus_message_read(answer.get(), "b", &owned) >= 0 && owned != 0;
}

OSErr LinuxAppleEventManager::call(const std::string& destination, const AppleEvent& event,
                                   std::uint64_t deadlineUsec) {
  sd_bus* bus = connection_->bus();
  const BusMessage request = newEventCall(bus, destination, event);
  if (!request) return procNotFound;
  PendingCall pending;
  sd_bus_slot* slot = nullptr;
  const std::uint64_t now = BusWait::nowUsec();
  // The time left until the deadline, at least 1 µs, because a timeout of 0 makes sd-bus use its
  // default. If the deadline has passed, the call times out almost at once.
  const std::uint64_t timeoutUsec = deadlineUsec > now ? deadlineUsec - now : 1;
  if (sd_bus_call_async(bus, &slot, request.get(), &onReply, &pending, timeoutUsec) < 0)
    return errAEEventFailed;
  // Gone before `pending`: a reply that comes later is forgotten.
  const BusSlot reply(slot);
  const BusWait::Outcome outcome =
      makeWait().until([&pending] { return pending.replied; }, deadlineUsec);
  // Done means that onReply has run, so its status holds. Any other outcome is mapped by statusOf.
  return outcome == BusWait::Outcome::Done ? pending.status : statusOf(outcome);
}

// Each wait is made afresh over the current bus, the cancel flag and the eventfd.
BusWait LinuxAppleEventManager::makeWait() const {
  return BusWait(connection_->bus(), cancelled_, cancelDescriptor_.get());
}

}  // namespace hv
