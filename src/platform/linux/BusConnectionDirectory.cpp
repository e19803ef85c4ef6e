/*
 * Keeps a map of unique names to process ids that any thread reads under the mutex. Three
 * callbacks fill it on the loop's thread: onNames for the listing made at start, onOwnerChanged
 * for each NameOwnerChanged signal, and onProcess for each GetConnectionUnixProcessID answer. Each
 * pending question is a Query in queries_, and its address is the userdata of its slot, so it goes
 * only after its answer is read or in the destructor. Listeners are told only from onOwnerChanged
 * and onProcess.
 */
#include "platform/linux/BusConnectionDirectory.h"

#include <algorithm>
#include <cstdlib>

namespace hv {

namespace {

// The bus daemon's name and interface share this text, so it serves as both.
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

}  // namespace

std::unique_ptr<BusConnectionDirectory> BusConnectionDirectory::create(sd_bus* bus) {
  std::unique_ptr<BusConnectionDirectory> directory(new BusConnectionDirectory(bus));
  // The match first, so that a connection made while the listing is on its
  // way is seen either way.
  if (sd_bus_match_signal_async(bus, &directory->match_, kBusName, kBusPath, kBusName,
                                "NameOwnerChanged", &BusConnectionDirectory::onOwnerChanged,
                                nullptr, directory.get()) < 0)
    return nullptr;
  // Its result is not checked; without the listing, only connections seen through NameOwnerChanged
  // are held.
  sd_bus_call_method_async(bus, &directory->listing_, kBusName, kBusPath, kBusName, "ListNames",
                           &BusConnectionDirectory::onNames, directory.get(), "");
  return directory;
}

BusConnectionDirectory::~BusConnectionDirectory() {
  HV_CHECK_THREAD(loopThread_);
  // Unreferencing a pending call's slot cancels it, so onProcess never runs with a destroyed
  // Query.
  for (Query& query : queries_) sd_bus_slot_unref(query.slot);
  sd_bus_slot_unref(listing_);
  sd_bus_slot_unref(match_);
}

void BusConnectionDirectory::tellStarts(StartListeners listeners) {
  HV_CHECK_THREAD(loopThread_);
  listeners_ = std::move(listeners);
}

BusConnectionDirectory::Lookup BusConnectionDirectory::lookup(pid_t pid) const {
  Lookup found;
  {
    MutexLock lock(mutex_);
    // An unanswered name goes to `unanswered` whatever its process, since it might belong to
    // `pid`.
    for (const auto& [name, process] : connections_) {
      if (!process)
        found.unanswered.push_back(name);
      else if (*process == pid)
        found.connections.push_back(name);
    }
  }
  // Sorting happens after the lock is released, on the copies.
  std::sort(found.connections.begin(), found.connections.end(), &isOlderConnection);
  std::sort(found.unanswered.begin(), found.unanswered.end(), &isOlderConnection);
  return found;
}

std::optional<pid_t> BusConnectionDirectory::processOf(const std::string& name) const {
  MutexLock lock(mutex_);
  const auto found = connections_.find(name);
  // A name that is held but not yet answered also gives none, because its mapped value is empty.
  return found == connections_.end() ? std::nullopt : found->second;
}

void BusConnectionDirectory::learn(const std::string& name, pid_t pid) {
  MutexLock lock(mutex_);
  const auto found = connections_.find(name);
  // A name that is not held is not inserted, so a connection that has already left is not brought
  // back.
  if (found != connections_.end()) found->second = pid;
}

bool BusConnectionDirectory::isOlderConnection(const std::string& a, const std::string& b) {
  // ":1.9" is older than ":1.10" because it is shorter (4 bytes against 5); ":1.10" and ":1.11"
  // have one length and compare as text.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool BusConnectionDirectory::add(const std::string& name, bool isNew) {
  {
    MutexLock lock(mutex_);
    // A duplicate fails here, so a name seen both in the listing and in a signal is asked only
    // once. The lock is dropped before asking, because queries_ is guarded by the thread, not the
    // mutex.
    if (!connections_.emplace(name, std::nullopt).second) return false;
  }
  return askProcessOf(name, isNew);
}

bool BusConnectionDirectory::isBeingAsked(const std::string& name) const {
  MutexLock lock(mutex_);
  const auto found = connections_.find(name);
  return found != connections_.end() && !found->second;
}

void BusConnectionDirectory::remove(const std::string& name) {
  MutexLock lock(mutex_);
  connections_.erase(name);
}

bool BusConnectionDirectory::askProcessOf(const std::string& name, bool isNew) {
  // A std::list keeps each element's address while others are added and removed, so &query stays
  // valid as userdata.
  Query& query = queries_.emplace_back(Query{this, name, isNew});
  if (sd_bus_call_method_async(bus_, &query.slot, kBusName, kBusPath, kBusName,
                               "GetConnectionUnixProcessID", &BusConnectionDirectory::onProcess,
                               &query, "s", name.c_str()) >= 0)
    return true;
  // The name stays in the map with no process, so lookups list it as unanswered until it leaves.
  forget(&query);
  return false;
}

void BusConnectionDirectory::forget(Query* query) {
  sd_bus_slot_unref(query->slot);
  queries_.remove_if([query](const Query& q) { return &q == query; });
}

int BusConnectionDirectory::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* directory = static_cast<BusConnectionDirectory*>(userdata);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  // An empty new owner means the name lost its owner.
  if (isUniqueName(name) && *newOwner == '\0') directory->remove(name);
  if (*newOwner == '\0') return 0;
  const StartListeners& listeners = directory->listeners_;
  // A new connection is told again once its process is known, and so is a
  // name taken by a connection whose process is still being asked.
  if (isUniqueName(name) && directory->add(name, true)) {
    if (listeners.connectionAppeared) listeners.connectionAppeared();
    return 0;
  }
  // A well-known name taken by a connection still being asked is told by onProcess, not here.
  if (!isUniqueName(name) && directory->isBeingAsked(newOwner)) return 0;
  if (listeners.nameOwned) listeners.nameOwned();
  return 0;
}

int BusConnectionDirectory::onNames(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* directory = static_cast<BusConnectionDirectory*>(userdata);
  // sd_bus_slot_unref answers nullptr, so the destructor does not release the slot a second time.
  directory->listing_ = sd_bus_slot_unref(directory->listing_);
  char** names = nullptr;
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read_strv(reply, &names) < 0)
    return 0;
  for (char** name = names; *name != nullptr; ++name) {
    // Listed connections are added with isNew false, so no listener hears of them.
    if (isUniqueName(*name)) directory->add(*name, false);
    // sd_bus_message_read_strv allocates each string and the array, and both are freed here.
    std::free(*name);
  }
  std::free(names);
  return 0;
}

int BusConnectionDirectory::onProcess(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* query = static_cast<Query*>(userdata);
  std::uint32_t pid = 0;
  // A connection that left before the answer is answered with an error;
  // its NameOwnerChanged removes it.
  const bool answered = !sd_bus_message_is_method_error(reply, nullptr) &&
                        sd_bus_message_read(reply, "u", &pid) >= 0 && pid > 0;
  // Both are copied first, because forget destroys the Query.
  BusConnectionDirectory* directory = query->directory;
  const bool isNew = query->isNew;
  if (answered) directory->learn(query->name, static_cast<pid_t>(pid));
  directory->forget(query);
  if (!isNew) return 0;
  const StartListeners& listeners = directory->listeners_;
  if (answered && listeners.processConnected)
    listeners.processConnected(static_cast<pid_t>(pid));
  else if (!answered && listeners.nameOwned)
    listeners.nameOwned();
  return 0;
}

}  // namespace hv
