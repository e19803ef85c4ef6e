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
      bootClock_(bootClock ? std::move(bootClock) : BootClock(&timeSinceBoot)),
      ticksPerSecond_(clockTicksPerSecond()) {}

std::vector<ProcessTable::Application> ProcessTable::refresh() {
  std::lock_guard lock(mutex_);
  return refreshLocked();
}

std::vector<ProcessTable::Application> ProcessTable::applications(std::chrono::nanoseconds maxAge) {
  std::lock_guard lock(mutex_);
  if (invalidated_ || !refreshedAt_ || bootClock_() - *refreshedAt_ >= maxAge)
    return refreshLocked();
  forgetEndedApplications();
  return collect();
}

void ProcessTable::invalidate() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
}

std::vector<ProcessTable::Application> ProcessTable::refreshLocked() {
  const std::chrono::nanoseconds now = bootClock_();
  forgetEndedApplications();
  // The processes examined by the listing below are not looked at again in
  // the same refresh.
  for (auto& [pid, entry] : entries_)
    if (entry.application || isYoung(entry, now)) recheck(pid, entry);
  // Read before the listing, so that a process started during the listing
  // moves it past the value kept.
  const std::optional<pid_t> last = procFs_->lastProcessId();
  if (invalidated_ || !listed_ || !last || last != lastProcessId_) {
    merge(procFs_->listing());
    listed_ = true;
    lastProcessId_ = last;
  }
  refreshedAt_ = now;
  invalidated_ = false;
  return collect();
}

void ProcessTable::merge(const std::vector<ProcFs::Listed>& listing) {
  auto at = entries_.begin();
  for (const ProcFs::Listed& listed : listing) {
    while (at != entries_.end() && at->first < listed.pid) at = entries_.erase(at);
    if (at == entries_.end() || at->first != listed.pid) {
      at = std::next(entries_.emplace_hint(at, listed.pid, examine(listed.pid, listed.inode)));
      continue;
    }
    Entry& entry = at->second;
    if (entry.inode != listed.inode) {
      // Either the kernel made the directory of the same process afresh or
      // another process holds the id now: the start time tells.
      const auto stat = procFs_->stat(listed.pid);
      if (stat && stat->startTime == entry.startTime)
        entry.inode = listed.inode;
      else
        entry = examine(listed.pid, listed.inode);
    }
    ++at;
  }
  entries_.erase(at, entries_.end());
}

ProcessTable::Entry ProcessTable::examine(pid_t pid, std::uint64_t inode) {
  Entry entry;
  entry.inode = inode;
  const auto stat = procFs_->stat(pid);
  if (!stat) return entry;
  entry.startTime = stat->startTime;
  // Other users' processes (kernel threads among them) are never
  // applications, and a zombie is not running.
  entry.own = procFs_->owner(pid) == user_;
  if (entry.own && !hasEndedState(stat->state)) identify(pid, entry);
  return entry;
}

void ProcessTable::recheck(pid_t pid, Entry& entry) {
  if (entry.own)
    identify(pid, entry);
  else if (procFs_->owner(pid) == user_)
    entry = examine(pid, entry.inode);
}

void ProcessTable::identify(pid_t pid, Entry& entry) {
  auto bundle = bundleOfProcess(pid);
  if (bundle == entry.bundle) return;
  entry.bundle = std::move(bundle);
  entry.application.reset();
  entry.handle.reset();
  if (!entry.bundle) return;
  entry.handle = ProcessHandle::open(pid);
  // The handle is of the examined process only when the id was not reused
  // before it was opened; a reused id shows at the next listing.
  const auto stat = procFs_->stat(pid);
  if (!stat || stat->startTime != entry.startTime) {
    entry.bundle.reset();
    entry.handle.reset();
    return;
  }
  RunningApplication application;
  application.processIdentifier = pid;
  application.bundleIdentifier = bundles_.bundleIdentifier(*entry.bundle);
  application.name = LinuxBundles::bundleName(*entry.bundle);
  application.bundlePath = *entry.bundle;
  entry.application = std::move(application);
}

std::optional<std::string> ProcessTable::bundleOfProcess(pid_t pid) {
  if (auto executable = procFs_->executable(pid)) {
    if (auto bundle = LinuxBundles::bundleHoldingExecutable(*executable)) return bundle;
  }
  const auto arguments = procFs_->leadingArguments(pid, 2);
  if (arguments.size() < 2 || arguments[1].empty()) return std::nullopt;
  std::string script = arguments[1];
  if (script.front() != '/') {
    auto folder = procFs_->workingDirectory(pid);
    if (!folder) return std::nullopt;
    script = (std::filesystem::path(*folder) / script).lexically_normal().string();
  }
  return LinuxBundles::bundleHoldingExecutable(script);
}

bool ProcessTable::hasEnded(pid_t pid, const Entry& entry) const {
  if (entry.handle) return entry.handle->hasEnded();
  // Without a pidfd (the kernel refused one), the stat line tells.
  const auto stat = procFs_->stat(pid);
  return !stat || stat->startTime != entry.startTime || hasEndedState(stat->state);
}

void ProcessTable::forgetEndedApplications() {
  std::erase_if(entries_, [this](const auto& item) {
    return item.second.application && hasEnded(item.first, item.second);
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
  for (const auto& [pid, entry] : entries_)
    if (entry.application) applications.push_back({*entry.application, entry.startTime});
  std::sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
    return std::tie(a.startTime, a.application.processIdentifier) <
           std::tie(b.startTime, b.application.processIdentifier);
  });
  return applications;
}

}  // namespace hv
