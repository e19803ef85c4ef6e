#include "platform/linux/ProcessTable.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <tuple>

namespace hv {

namespace {

bool hasEndedState(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

std::chrono::nanoseconds timeSinceBoot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

long clockTicksPerSecond() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : 100;
}

}  // namespace

ProcessTable::ProcessTable(uid_t user, std::unique_ptr<ProcFs> procFs, BootClock bootClock)
    : user_(user),
      procFs_(std::move(procFs)),
      ownProcessId_(procFs_->ownProcessId()),
      bootClock_(bootClock ? std::move(bootClock) : BootClock(&timeSinceBoot)),
      ticksPerSecond_(clockTicksPerSecond()) {}

std::vector<ProcessTable::Application> ProcessTable::refresh() {
  MutexLock lock(mutex_);
  return refreshLocked();
}

std::vector<ProcessTable::Application> ProcessTable::known() {
  MutexLock lock(mutex_);
  forgetEndedApplications();
  return collect();
}

void ProcessTable::invalidate() {
  MutexLock lock(mutex_);
  invalidated_ = true;
}

std::optional<ProcessTable::Application> ProcessTable::examineProcess(pid_t pid) {
  MutexLock lock(mutex_);
  const auto directory = procFs_->directory(pid);
  if (!directory || directory->owner != user_) return std::nullopt;
  auto found = entries_.find(pid);
  if (found == entries_.end() || found->second.inode != directory->inode)
    found = entries_.insert_or_assign(pid, examine(pid, *directory)).first;
  else if (pid != ownProcessId_)
    recheck(pid, found->second);
  const Entry& entry = found->second;
  if (!entry.identified) return std::nullopt;
  // Every application is followed.
  followed_.insert(pid);
  return Application{entry.identified->application, entry.startTime};
}

std::shared_ptr<const ProcessHandle> ProcessTable::handleOf(const Application& process) {
  MutexLock lock(mutex_);
  const auto found = entries_.find(process.application.processIdentifier);
  if (found == entries_.end() || !found->second.identified ||
      found->second.startTime != process.startTime)
    return nullptr;
  return found->second.identified->handle;
}

std::vector<ProcessTable::Application> ProcessTable::refreshLocked() {
  const std::chrono::nanoseconds now = bootClock_();
  forgetEndedApplications();
  // Before the new processes are examined, so that those are not looked at
  // twice in one refresh.
  recheckFollowed(now);
  const std::optional<pid_t> last = procFs_->lastProcessId();
  if (mustList(last, now)) {
    // An empty listing is a failure (/proc lists the caller at least): what
    // is known stays, and the next refresh lists again.
    const auto listing = procFs_->listing();
    if (!listing.empty()) merge(listing);
    listedAt_ = listing.empty() ? std::nullopt : std::optional(now);
  } else {
    probe(*lastProcessId_, *last, false);
  }
  // A process whose id was handed out just before the last refresh may not
  // have been visible yet then.
  if (lastProcessId_)
    probe(previousLastProcessId_.value_or(*lastProcessId_ - kMostProbedIds), *lastProcessId_, true);
  previousLastProcessId_ = lastProcessId_;
  lastProcessId_ = last;
  invalidated_ = false;
  return collect();
}

bool ProcessTable::mustList(std::optional<pid_t> last, std::chrono::nanoseconds now) const {
  return invalidated_ || !listedAt_ || now - *listedAt_ >= kListingPeriod || !last ||
         !lastProcessId_ || *last < *lastProcessId_ || *last - *lastProcessId_ > kMostProbedIds;
}

void ProcessTable::merge(const std::vector<ProcFs::Listed>& listing) {
  auto at = entries_.begin();
  for (const ProcFs::Listed& listed : listing) {
    while (at != entries_.end() && at->first < listed.pid) at = entries_.erase(at);
    const bool known = at != entries_.end() && at->first == listed.pid;
    if (known && at->second.inode == listed.inode) {
      ++at;
      continue;
    }
    // A known id under a new inode number: another process holds it now, or
    // the kernel made the directory of the same process afresh (after
    // dropping it from its cache), which costs one needless examination.
    if (known) at = entries_.erase(at);
    if (const auto directory = procFs_->directory(listed.pid))
      at = std::next(entries_.emplace_hint(at, listed.pid, examine(listed.pid, *directory)));
  }
  entries_.erase(at, entries_.end());
}

void ProcessTable::probe(pid_t after, pid_t last, bool missingOnly) {
  const pid_t first = std::max({after, last - kMostProbedIds, pid_t{0}}) + 1;
  for (pid_t pid = first; pid <= last; ++pid)
    if (!missingOnly || !entries_.contains(pid)) probeId(pid);
}

void ProcessTable::probeId(pid_t pid) {
  // An entry under the id is of an ended process, or of this very one when
  // examineProcess() was told of it first (the same /proc entry). The owner
  // is read first: another user's process costs nothing more. Of the user's
  // own, only a process has a pidfd; a thread has none (another user's
  // thread is taken for a process until the next listing forgets it).
  const auto directory = procFs_->directory(pid);
  if (!directory || (directory->owner == user_ && !procFs_->isProcess(pid))) {
    entries_.erase(pid);
    return;
  }
  const auto known = entries_.find(pid);
  if (known != entries_.end() && known->second.inode == directory->inode) return;
  entries_.insert_or_assign(pid, examine(pid, *directory, true));
}

ProcessTable::Entry ProcessTable::examine(pid_t pid, const ProcFs::Directory& directory,
                                          bool isNew) {
  Entry entry;
  entry.inode = directory.inode;
  // Other users' processes (kernel threads among them) are never
  // applications.
  entry.own = directory.owner == user_;
  if (!entry.own && isNew) {
    // Started since the last refresh: young, looked at again for its owner.
    entry.startTime = ticksSinceBoot(bootClock_());
    followed_.insert(pid);
    return entry;
  }
  const auto stat = procFs_->stat(pid);
  if (!stat) return entry;
  entry.startTime = stat->startTime;
  // A zombie is not running.
  if (entry.own && !hasEndedState(stat->state)) identify(pid, entry);
  // Followed until the next refresh finds it neither young nor an
  // application.
  followed_.insert(pid);
  return entry;
}

void ProcessTable::recheckFollowed(std::chrono::nanoseconds now) {
  for (auto id = followed_.begin(); id != followed_.end();) {
    const auto found = entries_.find(*id);
    if (found == entries_.end() || !(found->second.identified || isYoung(found->second, now))) {
      id = followed_.erase(id);
      continue;
    }
    if (*id != ownProcessId_) recheck(*id, found->second);
    // Another user's process has its owner looked at once more only: other
    // users may start many processes a second.
    if (!found->second.own) {
      id = followed_.erase(id);
      continue;
    }
    ++id;
  }
}

void ProcessTable::recheck(pid_t pid, Entry& entry) {
  if (entry.own) {
    identify(pid, entry);
    return;
  }
  const auto directory = procFs_->directory(pid);
  if (directory && directory->owner == user_ && procFs_->isProcess(pid))
    entry = examine(pid, *directory);
}

void ProcessTable::identify(pid_t pid, Entry& entry) {
  bool readable = true;
  auto bundle = bundleOfProcess(pid, readable);
  // An unreadable process has ended (its pidfd tells) or is in the middle of
  // an exec (it is looked at again while young or an application).
  if (!readable) return;
  const bool unchanged = entry.identified ? bundle && *bundle == entry.identified->bundle : !bundle;
  if (unchanged) return;
  entry.identified.reset();
  if (!bundle) return;
  auto handle = openHandle(pid);
  // The handle is of the examined process only when the id was not reused
  // before it was opened; a reused id shows at the next listing.
  const auto stat = procFs_->stat(pid);
  if (!stat || stat->startTime != entry.startTime) return;
  auto identified = std::make_unique<Identified>();
  identified->application.processIdentifier = pid;
  identified->application.bundleIdentifier = bundles_.bundleIdentifier(*bundle);
  identified->application.name = LinuxBundles::bundleName(*bundle);
  identified->application.bundlePath = *bundle;
  identified->bundle = std::move(*bundle);
  identified->handle = std::move(handle);
  entry.identified = std::move(identified);
}

std::shared_ptr<const ProcessHandle> ProcessTable::openHandle(pid_t pid) const {
  // Every application is followed, so the handles held are those of the
  // followed entries.
  std::size_t held = 0;
  for (const pid_t followed : followed_) {
    const auto found = entries_.find(followed);
    if (found != entries_.end() && found->second.identified && found->second.identified->handle)
      ++held;
  }
  if (held >= kMostHeldProcesses) return nullptr;
  auto handle = ProcessHandle::open(pid);
  if (!handle) return nullptr;
  return std::make_shared<const ProcessHandle>(std::move(*handle));
}

unsigned long long ProcessTable::ticksSinceBoot(std::chrono::nanoseconds now) const {
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count() * ticksPerSecond_ / 1000);
}

std::optional<std::string> ProcessTable::bundleOfProcess(pid_t pid, bool& readable) {
  const auto executable = procFs_->executable(pid);
  if (!executable) {
    readable = false;
    return std::nullopt;
  }
  if (auto bundle = LinuxBundles::bundleHoldingExecutable(*executable)) return bundle;
  // The command line is empty until an exec has set it up.
  const auto arguments = procFs_->leadingArguments(pid, 2);
  readable = !arguments.empty();
  if (arguments.size() < 2 || arguments[1].empty()) return std::nullopt;
  std::string script = arguments[1];
  if (script.front() != '/') {
    const auto folder = procFs_->workingDirectory(pid);
    readable = folder.has_value();
    if (!folder) return std::nullopt;
    script = (std::filesystem::path(*folder) / script).lexically_normal().string();
  }
  return LinuxBundles::bundleHoldingExecutable(script);
}

bool ProcessTable::hasEnded(pid_t pid, const Entry& entry) const {
  if (pid == ownProcessId_) return false;
  if (entry.identified->handle) return entry.identified->handle->hasEnded();
  // Without a pidfd (the kernel refused one, or the table holds its most),
  // the stat line tells.
  const auto stat = procFs_->stat(pid);
  return !stat || stat->startTime != entry.startTime || hasEndedState(stat->state);
}

void ProcessTable::forgetEndedApplications() {
  // The lambda runs here, under the lock the caller holds.
  std::erase_if(followed_, [this](pid_t pid) HV_REQUIRES(mutex_) {
    const auto found = entries_.find(pid);
    if (found == entries_.end() || !found->second.identified || !hasEnded(pid, found->second))
      return false;
    entries_.erase(found);
    return true;
  });
}

bool ProcessTable::isYoung(const Entry& entry, std::chrono::nanoseconds now) const {
  const double started =
      static_cast<double>(entry.startTime) / static_cast<double>(ticksPerSecond_);
  return std::chrono::duration<double>(now).count() - started <
         std::chrono::duration<double>(kRecheckAge).count();
}

std::vector<ProcessTable::Application> ProcessTable::collect() const {
  std::vector<Application> applications;
  for (const pid_t pid : followed_) {
    const auto found = entries_.find(pid);
    if (found != entries_.end() && found->second.identified)
      applications.push_back({found->second.identified->application, found->second.startTime});
  }
  std::sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
    return std::tie(a.startTime, a.application.processIdentifier) <
           std::tie(b.startTime, b.application.processIdentifier);
  });
  return applications;
}

}  // namespace hv
