// FakeWorkspace: a workspace whose applications, bundles and launches a test
// controls. Launch and termination notifications are posted when the test
// calls launch() or terminate().
#pragma once

#include <functional>
#include <map>
#include <set>

#include "base/Mutex.h"
#include "platform/Workspace.h"
#include "platform/fake/FakeNotificationCenter.h"

namespace hv {

class FakeWorkspace : public Workspace {
 public:
  NotificationCenter& notificationCenter() override { return center_; }
  FakeNotificationCenter& fakeCenter() { return center_; }

  std::vector<Value> launchedApplications() override;
  std::vector<RunningApplication> runningApplications() override;
  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& identifier) override;
  bool isFilePackageAtPath(const std::string& path) override;
  std::optional<std::string> absolutePathForAppBundleWithIdentifier(
      const std::string& identifier) override;
  LaunchResult launchApplicationAtURL(const std::string& executablePath) override;
  bool launchAppWithBundleIdentifier(const std::string& identifier) override;

  // Adds a running application without announcing it (it was running
  // before); answers it.
  RunningApplication addRunning(std::optional<std::string> bundleIdentifier, pid_t pid);
  // Adds a running application and posts its launch notification.
  RunningApplication launch(std::optional<std::string> bundleIdentifier, pid_t pid);
  // Removes the application with `pid` and posts its termination.
  void terminate(pid_t pid);

  // Bundles that absolutePathForAppBundleWithIdentifier finds.
  void setBundlePath(const std::string& identifier, const std::string& path);
  // Directories that count as file packages. When none is set, any existing
  // directory whose name ends in ".app" counts.
  void addFilePackage(const std::string& path);
  // What launchApplicationAtURL answers; by default it adds a running
  // application for the executable and answers it.
  void setLaunchHandler(std::function<LaunchResult(const std::string&)> handler);
  void setLaunchByIdentifierResult(bool result) {
    MutexLock lock(mutex_);
    launchByIdentifierResult_ = result;
  }

  // Executables and identifiers launched so far.
  std::vector<std::string> launchedExecutables() const;
  std::vector<std::string> launchedIdentifiers() const;

 private:
  mutable Mutex mutex_;
  FakeNotificationCenter center_;
  std::vector<RunningApplication> running_ HV_GUARDED_BY(mutex_);
  std::map<std::string, std::string> bundlePaths_ HV_GUARDED_BY(mutex_);
  std::set<std::string> packages_ HV_GUARDED_BY(mutex_);
  std::function<LaunchResult(const std::string&)> launchHandler_ HV_GUARDED_BY(mutex_);
  bool launchByIdentifierResult_ HV_GUARDED_BY(mutex_) = true;
  std::vector<std::string> launchedExecutables_ HV_GUARDED_BY(mutex_);
  std::vector<std::string> launchedIdentifiers_ HV_GUARDED_BY(mutex_);
  pid_t nextPid_ HV_GUARDED_BY(mutex_) = 50000;
};

}  // namespace hv
