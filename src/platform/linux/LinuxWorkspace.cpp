#include "platform/linux/LinuxWorkspace.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

#include "base/CObject.h"
#include "base/ThreadChecker.h"
#include "platform/FileSystem.h"
#include "platform/linux/DetachedProcess.h"

namespace hv {

namespace {

constexpr std::array<std::string_view, 7> kPackageSuffixes = {
    ".app", ".bundle", ".framework", ".plugin", ".pkg", ".mpkg", ".xpc"};

bool isDirectory(const std::string& path) {
  bool directory = false;
  return fs::fileExists(path, &directory) && directory;
}

// The names of the subdirectories of `folder` (links followed), sorted.
std::vector<std::string> subdirectories(const std::string& folder) {
  std::vector<std::string> names;
  const CObject<DIR, ::closedir> directory(::opendir(folder.c_str()));
  if (!directory) return names;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (isDirectory(folder + "/" + name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How late sd-event may run a scan (its default, 250 ms, is too coarse).
constexpr std::uint64_t kScanAccuracyUsec = 1000;

// The time on the clock of the loop's timers.
std::chrono::nanoseconds monotonicNow() {
  return std::chrono::microseconds(LinuxRunLoop::monotonicNowUsec());
}

std::uint64_t toUsec(std::chrono::nanoseconds time) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(time).count());
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(LinuxRunLoop& runLoop, SystemPaths paths)
    : runLoop_(runLoop),
      paths_(std::move(paths)),
      table_(::getuid()),
      madeAt_(table_.startTimeNow()),
      lastIdAtMaking_(table_.lastProcessIdNow()),
      policy_(&monotonicNow) {
  HV_CHECK_CALLED_ON(runLoop_.isLoopThread());
  // The first scan, which reads every process, runs once the loop runs: the
  // caller's start-up does not wait for it.
  sd_event_source* firstScan = nullptr;
  if (sd_event_add_time_relative(runLoop_.event(), &firstScan, CLOCK_MONOTONIC, 0,
                                 kScanAccuracyUsec, &LinuxWorkspace::onScanDue, this) >= 0)
    // After another source due at the same time, such as a late tick of the
    // caller's timer: the scan then follows the tick and the timer is moved
    // on.
    sd_event_source_set_priority(firstScan, SD_EVENT_PRIORITY_NORMAL + 1);
  scanSource_.reset(firstScan);
  scanObserver_ = runLoop_.addBeforeWaitingObserver([this] {
    if (isScanDue()) scan();
  });
}

void LinuxWorkspace::noticeProgramStart() {
  HV_CHECK_CALLED_ON(runLoop_.isLoopThread());
  MutexLock lock(mutex_);
  policy_.requestRefreshingScan();
}

void LinuxWorkspace::noticeConnection() {
  HV_CHECK_CALLED_ON(runLoop_.isLoopThread());
  MutexLock lock(mutex_);
  policy_.holdBackUnaskedScans();
}

void LinuxWorkspace::noticeProcessOnBus(pid_t pid) {
  HV_CHECK_CALLED_ON(runLoop_.isLoopThread());
  std::optional<ProcessTable::Application> application;
  {
    MutexLock lock(mutex_);
    // Before the first scan every running application counts as running
    // before the workspace: that scan decides.
    if (baselineTaken_) application = table_.examineProcess(pid);
    // A process that is no application may have started one: the scan looks
    // at every new process. One that is needs no scan now, which would only
    // compete with the work its launch sets off.
    if (!application) policy_.requestRefreshingScan();
  }
  if (application) post(announced_.updateOne(*application));
}

LinuxWorkspace::~LinuxWorkspace() {
  HV_CHECK_CALLED_ON(runLoop_.isLoopThread());
  runLoop_.removeBeforeWaitingObserver(scanObserver_);
}

std::vector<Value> LinuxWorkspace::launchedApplications() {
  std::vector<Value> records;
  for (const auto& application : runningApplications()) records.push_back(application.record());
  return records;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
  std::vector<RunningApplication> applications;
  for (auto& entry : queryTable()) applications.push_back(std::move(entry.application));
  return applications;
}

std::vector<ProcessTable::Application> LinuxWorkspace::queryTable() {
  MutexLock lock(mutex_);
  // The caller returns to the loop before the scan posts anything.
  if (runLoop_.isLoopThread()) policy_.requestScan();
  return readTable(policy_.isTableFreshForQuery());
}

std::vector<ProcessTable::Application> LinuxWorkspace::readTable(bool fresh) {
  if (fresh) return table_.known();
  policy_.recordTableRefresh();
  return table_.refresh();
}

std::vector<RunningApplication> LinuxWorkspace::runningApplicationsWithBundleIdentifier(
    const std::string& identifier) {
  auto applications = runningApplications();
  std::erase_if(applications, [&](const auto& application) {
    return application.bundleIdentifier != identifier;
  });
  return applications;
}

bool LinuxWorkspace::isFilePackageAtPath(const std::string& path) {
  const std::string_view name = fs::lastPathComponent(path);
  const bool named =
      std::any_of(kPackageSuffixes.begin(), kPackageSuffixes.end(), [&](std::string_view suffix) {
        return name.size() > suffix.size() && name.ends_with(suffix);
      });
  return named && isDirectory(path);
}

std::optional<std::string> LinuxWorkspace::absolutePathForAppBundleWithIdentifier(
    const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  for (const std::string& root : {paths_.system("/Applications"), paths_.userApplications()}) {
    if (auto found = findBundle(root, identifier)) return found;
    for (const std::string& name : subdirectories(root)) {
      if (name.ends_with(".app")) continue;
      if (auto found = findBundle(root + "/" + name, identifier)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> LinuxWorkspace::findBundle(const std::string& folder,
                                                      const std::string& identifier) {
  for (const std::string& name : subdirectories(folder)) {
    if (name.size() <= 4 || !name.ends_with(".app")) continue;
    const std::string bundle = folder + "/" + name;
    if (bundles_.bundleIdentifier(bundle) == identifier) return bundle;
  }
  return std::nullopt;
}

LaunchResult LinuxWorkspace::launchApplicationAtURL(const std::string& executablePath) {
  if (executablePath.empty() || executablePath.front() != '/')
    return {std::nullopt, "cannot launch \"" + executablePath + "\": not an absolute path"};
  const DetachedProcess::Result started = DetachedProcess::start(executablePath);
  if (started.error != 0)
    return {std::nullopt,
            "cannot launch \"" + executablePath + "\": " + std::strerror(started.error)};
  // The next query reads /proc afresh, so that it lists the new program.
  {
    MutexLock lock(mutex_);
    table_.invalidate();
    policy_.invalidateTable();
  }
  RunningApplication application;
  application.processIdentifier = started.pid;
  if (auto bundle = LinuxBundles::bundleHoldingExecutable(executablePath)) {
    application.bundleIdentifier = bundles_.bundleIdentifier(*bundle);
    application.name = LinuxBundles::bundleName(*bundle);
    application.bundlePath = *bundle;
  } else {
    application.name = std::string(fs::lastPathComponent(executablePath));
  }
  return {application, std::nullopt};
}

bool LinuxWorkspace::launchAppWithBundleIdentifier(const std::string& identifier) {
  const auto bundle = absolutePathForAppBundleWithIdentifier(identifier);
  if (!bundle) return false;
  const auto executable = bundles_.executablePath(*bundle);
  if (!executable) return false;
  const LaunchResult result = launchApplicationAtURL(*executable);
  return result.application.has_value() && !result.errorDescription;
}

void LinuxWorkspace::scan() {
  std::vector<ProcessTable::Application> running;
  std::uint64_t nextDueUsec = 0;
  {
    MutexLock lock(mutex_);
    const bool fresh = policy_.isTableFreshForScan();
    nextDueUsec = toUsec(policy_.scanRan());
    running = readTable(fresh);
  }
  if (!baselineTaken_)
    takeBaseline(running);
  else
    post(announced_.update(running));
  if (!scanSource_) return;
  // From the time the scan ran, not from the loop's last wake-up: the
  // handler run before it may have blocked for a while.
  sd_event_source_set_time(scanSource_.get(), nextDueUsec);
  sd_event_source_set_enabled(scanSource_.get(), SD_EVENT_ONESHOT);
}

bool LinuxWorkspace::isScanDue() {
  MutexLock lock(mutex_);
  return policy_.isScanDueBeforeWaiting();
}

int LinuxWorkspace::onScanDue(sd_event_source*, std::uint64_t, void* userdata) {
  static_cast<LinuxWorkspace*>(userdata)->scan();
  return 0;
}

void LinuxWorkspace::post(const AnnouncedApplications::Changes& changes) {
  for (const auto& application : changes.ended) {
    watches_.erase(application.processIdentifier);
    post(NSWorkspaceDidTerminateApplicationNotification, application);
  }
  for (const auto& application : changes.launched) {
    post(NSWorkspaceDidLaunchApplicationNotification, application.application);
    if (watch(application) == Watch::Ended) onExit(application.application.processIdentifier);
  }
}

void LinuxWorkspace::takeBaseline(const std::vector<ProcessTable::Application>& running) {
  baselineTaken_ = true;
  // The first scan read every process; what it needed only for that goes
  // back to the system rather than stay in the heap for weeks.
  ::malloc_trim(0);
  for (const auto& application : running) {
    // Started before the workspace was made: not announced as launched.
    if (!startedAfterMaking(application)) {
      if (watch(application) != Watch::Ended) announced_.add(application);
      continue;
    }
    announced_.add(application);
    post(NSWorkspaceDidLaunchApplicationNotification, application.application);
    if (watch(application) == Watch::Ended) onExit(application.application.processIdentifier);
  }
}

bool LinuxWorkspace::startedAfterMaking(const ProcessTable::Application& application) const {
  if (application.startTime != madeAt_) return application.startTime > madeAt_;
  // Start times count in clock ticks: within the very tick of the making,
  // the ids handed out since tell.
  return lastIdAtMaking_ && application.application.processIdentifier > *lastIdAtMaking_;
}

LinuxWorkspace::Watch LinuxWorkspace::watch(const ProcessTable::Application& application) {
  const pid_t pid = application.application.processIdentifier;
  // The table's pidfd of that very process; without one (the table holds
  // its most) the end is found by the scans.
  auto handle = table_.handleOf(application);
  if (!handle) return Watch::ByScans;
  if (handle->hasEnded()) return Watch::Ended;
  auto exitWatch =
      ProcessExitWatch::start(runLoop_.event(), std::move(handle), [this, pid] { onExit(pid); });
  if (!exitWatch) return Watch::ByScans;
  watches_[pid] = std::move(exitWatch);
  return Watch::ByPidfd;
}

void LinuxWorkspace::onExit(pid_t pid) {
  const auto application = announced_.remove(pid);
  if (!application) return;
  watches_.erase(pid);
  post(NSWorkspaceDidTerminateApplicationNotification, *application);
}

void LinuxWorkspace::post(const char* name, const RunningApplication& application) {
  center_.postNotification(name, application.record());
}

}  // namespace hv
