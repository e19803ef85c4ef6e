#include "platform/linux/LinuxWorkspace.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/ThreadChecker.h"
#include "platform/linux/DetachedProcess.h"

namespace hv {

namespace {

constexpr std::array<std::string_view, 7> kPackageSuffixes = {
    ".app", ".bundle", ".framework", ".plugin", ".pkg", ".mpkg", ".xpc"};

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isDirectory(const std::string& path) {
  bool directory = false;
  return fs::fileExists(path, &directory) && directory;
}

// The names of the subdirectories of `folder` (links followed), sorted.
std::vector<std::string> subdirectories(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (isDirectory(folder + "/" + name)) names.push_back(name);
  }
  ::closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// How late sd-event may run a scan (its default, 250 ms, is too coarse).
constexpr std::uint64_t kScanAccuracyUsec = 1000;

bool isSameProcess(const ProcessTable::Application& a, const ProcessTable::Application& b) {
  return a.application.processIdentifier == b.application.processIdentifier &&
         a.startTime == b.startTime;
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(LinuxRunLoop& runLoop, const SystemPaths& paths)
    : runLoop_(runLoop), paths_(paths), table_(::getuid()) {
  HV_CHECK_CALLED_ON(runLoop_.isLoopThread(), "LinuxWorkspace::LinuxWorkspace");
  for (const auto& application : table_.refresh()) watch(application);
  lastScanUsec_ = LinuxRunLoop::monotonicNowUsec();
  const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(kScanInterval);
  // After another source due at the same time, such as a late tick of the
  // caller's timer: the scan then follows the tick and the timer is moved on.
  if (sd_event_add_time(runLoop_.event(), &scanSource_, CLOCK_MONOTONIC,
                        lastScanUsec_ + static_cast<std::uint64_t>(interval.count()),
                        kScanAccuracyUsec, &LinuxWorkspace::onScanDue, this) >= 0)
    sd_event_source_set_priority(scanSource_, SD_EVENT_PRIORITY_NORMAL + 1);
  scanObserver_ = runLoop_.addBeforeWaitingObserver([this] {
    if (scanRequested_ || isScanHalfDue()) scan();
  });
}

LinuxWorkspace::~LinuxWorkspace() {
  HV_CHECK_CALLED_ON(runLoop_.isLoopThread(), "LinuxWorkspace::~LinuxWorkspace");
  runLoop_.removeBeforeWaitingObserver(scanObserver_);
  sd_event_source_disable_unref(scanSource_);
}

std::vector<Value> LinuxWorkspace::launchedApplications() {
  std::vector<Value> records;
  for (const auto& application : runningApplications()) records.push_back(application.record());
  return records;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
  std::vector<RunningApplication> applications;
  for (auto& entry : table_.applications(kScanInterval))
    applications.push_back(std::move(entry.application));
  // The caller returns to the loop before the scan posts anything.
  if (runLoop_.isLoopThread()) scanRequested_ = true;
  return applications;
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
  const std::string_view name = lastComponent(path);
  const bool named =
      std::any_of(kPackageSuffixes.begin(), kPackageSuffixes.end(), [&](std::string_view suffix) {
        return name.size() > suffix.size() && endsWith(name, suffix);
      });
  return named && isDirectory(path);
}

std::optional<std::string> LinuxWorkspace::absolutePathForAppBundleWithIdentifier(
    const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  for (const std::string& root : {paths_.system("/Applications"), paths_.userApplications()}) {
    if (auto found = findBundle(root, identifier)) return found;
    for (const std::string& name : subdirectories(root)) {
      if (endsWith(name, ".app")) continue;
      if (auto found = findBundle(root + "/" + name, identifier)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> LinuxWorkspace::findBundle(const std::string& folder,
                                                      const std::string& identifier) {
  for (const std::string& name : subdirectories(folder)) {
    if (name.size() <= 4 || !endsWith(name, ".app")) continue;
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
  table_.invalidate();
  RunningApplication application;
  application.processIdentifier = started.pid;
  if (auto bundle = LinuxBundles::bundleHoldingExecutable(executablePath)) {
    application.bundleIdentifier = bundles_.bundleIdentifier(*bundle);
    application.name = LinuxBundles::bundleName(*bundle);
    application.bundlePath = *bundle;
  } else {
    application.name = std::string(lastComponent(executablePath));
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
  scanRequested_ = false;
  lastScanUsec_ = LinuxRunLoop::monotonicNowUsec();
  // A query may have refreshed the table a moment ago; a refresh younger
  // than half an interval keeps a launch within one and a half intervals.
  const auto running = table_.applications(kScanInterval / 2);
  std::vector<pid_t> ended;
  for (const auto& entry : announced_) {
    const bool stillRunning = std::any_of(running.begin(), running.end(), [&](const auto& app) {
      return isSameProcess(app, entry.second.application);
    });
    if (!stillRunning) ended.push_back(entry.first);
  }
  for (const pid_t pid : ended) onExit(pid);
  for (const auto& application : running) {
    const auto it = announced_.find(application.application.processIdentifier);
    if (it != announced_.end() && isSameProcess(it->second.application, application)) continue;
    post(NSWorkspaceDidLaunchApplicationNotification, application.application);
    if (!watch(application))
      post(NSWorkspaceDidTerminateApplicationNotification, application.application);
  }
  scheduleNextScan();
}

void LinuxWorkspace::scheduleNextScan() {
  if (scanSource_ == nullptr) return;
  const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(kScanInterval);
  // From the time the scan ran, not from the loop's last wake-up: the
  // handler run before it may have blocked for a while.
  sd_event_source_set_time(scanSource_,
                           lastScanUsec_ + static_cast<std::uint64_t>(interval.count()));
  sd_event_source_set_enabled(scanSource_, SD_EVENT_ONESHOT);
}

bool LinuxWorkspace::isScanHalfDue() const {
  const auto half = std::chrono::duration_cast<std::chrono::microseconds>(kScanInterval / 2);
  return LinuxRunLoop::monotonicNowUsec() - lastScanUsec_ >=
         static_cast<std::uint64_t>(half.count());
}

int LinuxWorkspace::onScanDue(sd_event_source*, std::uint64_t, void* userdata) {
  static_cast<LinuxWorkspace*>(userdata)->scan();
  return 0;
}

bool LinuxWorkspace::watch(const ProcessTable::Application& application) {
  const pid_t pid = application.application.processIdentifier;
  auto exitWatch = ProcessExitWatch::start(runLoop_.event(), pid, [this, pid] { onExit(pid); });
  // The pidfd is of the announced process only when the id was not reused
  // before it was opened.
  const auto stat = procFs_.stat(pid);
  if (!exitWatch || !stat || stat->startTime != application.startTime) return false;
  announced_[pid] = Announced{application, std::move(exitWatch)};
  return true;
}

void LinuxWorkspace::onExit(pid_t pid) {
  const auto it = announced_.find(pid);
  if (it == announced_.end()) return;
  const RunningApplication application = it->second.application.application;
  announced_.erase(it);
  post(NSWorkspaceDidTerminateApplicationNotification, application);
}

void LinuxWorkspace::post(const char* name, const RunningApplication& application) {
  center_.postNotification(name, application.record());
}

}  // namespace hv
