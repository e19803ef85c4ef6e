/*
 * Running applications, bundle paths, package paths and launch records live in mutex-guarded
 * members, and queries return copies. launch and terminate post their notifications through the
 * workspace's own FakeNotificationCenter after the lock is released. The default launch path
 * reuses addRunning, so launched and pre-existing applications share one list and one pid counter.
 */
#include "platform/fake/FakeWorkspace.h"

#include "platform/FileSystem.h"

namespace hv {

std::vector<Value> FakeWorkspace::launchedApplications() {
  std::vector<Value> records;
  // Goes through runningApplications(), so the lock is taken there and not held while the records
  // are built.
  for (const auto& app : runningApplications()) records.push_back(app.record());
  return records;
}

std::vector<RunningApplication> FakeWorkspace::runningApplications() {
  MutexLock lock(mutex_);
  return running_;
}

std::vector<RunningApplication> FakeWorkspace::runningApplicationsWithBundleIdentifier(
    const std::string& identifier) {
  std::vector<RunningApplication> matching;
  for (const auto& app : runningApplications())
    if (app.bundleIdentifier == identifier) matching.push_back(app);
  return matching;
}

bool FakeWorkspace::isFilePackageAtPath(const std::string& path) {
  {
    MutexLock lock(mutex_);
    // Once any package path is added, only added paths count, whether or not they exist. With none
    // added, an existing directory whose name ends in ".app" and is longer than ".app" alone
    // counts.
    if (!packages_.empty()) return packages_.count(path) > 0;
  }
  bool isDirectory = false;
  return fs::fileExists(path, &isDirectory) && isDirectory && path.size() > 4 &&
         path.ends_with(".app");
}

std::optional<std::string> FakeWorkspace::absolutePathForAppBundleWithIdentifier(
    const std::string& identifier) {
  MutexLock lock(mutex_);
  auto it = bundlePaths_.find(identifier);
  if (it == bundlePaths_.end()) return std::nullopt;
  return it->second;
}

LaunchResult FakeWorkspace::launchApplicationAtURL(const std::string& executablePath) {
  std::function<LaunchResult(const std::string&)> handler;
  {
    MutexLock lock(mutex_);
    launchedExecutables_.push_back(executablePath);
    handler = launchHandler_;
  }
  // The executable is recorded before the handler runs. The handler runs without the lock, so it
  // may call addRunning or launch itself.
  if (handler) return handler(executablePath);
  // By default the result is an application with no bundle identifier, the next fake pid and the
  // name "Application".
  RunningApplication app = addRunning(std::nullopt, 0);
  return {app, std::nullopt};
}

bool FakeWorkspace::launchAppWithBundleIdentifier(const std::string& identifier) {
  MutexLock lock(mutex_);
  launchedIdentifiers_.push_back(identifier);
  return launchByIdentifierResult_;
}

RunningApplication FakeWorkspace::addRunning(std::optional<std::string> bundleIdentifier,
                                             pid_t pid) {
  MutexLock lock(mutex_);
  RunningApplication app;
  app.bundleIdentifier = std::move(bundleIdentifier);
  // A pid of 0 takes the next value counting up from 50000. An explicit pid is used as given, with
  // no check for repeats.
  app.processIdentifier = pid != 0 ? pid : nextPid_++;
  app.name = app.bundleIdentifier.value_or("Application");
  app.bundlePath = "/Applications/" + app.name + ".app";
  running_.push_back(app);
  return app;
}

RunningApplication FakeWorkspace::launch(std::optional<std::string> bundleIdentifier, pid_t pid) {
  RunningApplication app = addRunning(std::move(bundleIdentifier), pid);
  center_.postNotification(NSWorkspaceDidLaunchApplicationNotification, app.record());
  return app;
}

void FakeWorkspace::terminate(pid_t pid) {
  std::optional<RunningApplication> ended;
  {
    MutexLock lock(mutex_);
    for (auto it = running_.begin(); it != running_.end(); ++it) {
      if (it->processIdentifier == pid) {
        ended = *it;
        running_.erase(it);
        // Only the first match is removed. An unknown pid changes nothing and posts nothing.
        break;
      }
    }
  }
  if (ended)
    center_.postNotification(NSWorkspaceDidTerminateApplicationNotification, ended->record());
}

void FakeWorkspace::setBundlePath(const std::string& identifier, const std::string& path) {
  MutexLock lock(mutex_);
  bundlePaths_[identifier] = path;
}

void FakeWorkspace::addFilePackage(const std::string& path) {
  MutexLock lock(mutex_);
  packages_.insert(path);
}

void FakeWorkspace::setLaunchHandler(std::function<LaunchResult(const std::string&)> handler) {
  MutexLock lock(mutex_);
  launchHandler_ = std::move(handler);
}

std::vector<std::string> FakeWorkspace::launchedExecutables() const {
  MutexLock lock(mutex_);
  return launchedExecutables_;
}

std::vector<std::string> FakeWorkspace::launchedIdentifiers() const {
  MutexLock lock(mutex_);
  return launchedIdentifiers_;
}

}  // namespace hv
