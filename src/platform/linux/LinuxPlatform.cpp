/*
 * Assembles the whole Linux platform. create() builds every service through makeServices() and
 * installs the platform only when that succeeds, remembering the one installed before.
 * makeServices() takes the core services first and lays the install defaults over the paths. It
 * then builds the workspace, the optional connection directory, the event manager and the sending
 * queue, and finally points each Platform slot at its member. The destructor puts the previous
 * platform back only while this one is still current, then ends the sending queue.
 */
#include "platform/linux/LinuxPlatform.h"

#include "base/ThreadChecker.h"
#include "platform/linux/InstallDefaults.h"

namespace hv {

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(std::string* error) {
  HV_CHECK_MAIN_THREAD();
  std::unique_ptr<LinuxPlatform> made(new LinuxPlatform());
  if (!made->makeServices(error)) return nullptr;
  // Recorded before installing so the destructor can restore it; a failed makeServices returns
  // before this, so nothing is installed.
  made->previous_ = installedPlatform();
  setCurrentPlatform(&made->platform_);
  return made;
}

bool LinuxPlatform::makeServices(std::string* error) {
  core_ = LinuxCoreServices::create(error);
  if (!core_) return false;
  core_->fill(platform_);
  // Done after fill() so the workspace and preferences made below see the defaulted paths.
  platform_.paths = withInstallDefaults(platform_.paths);
  workspace_ = std::make_unique<LinuxWorkspace>(core_->runLoop(), platform_.paths);
  // Without it (sd-bus refused the match) the workspace finds programs by
  // its scans alone and every lookup asks the bus.
  connections_ = BusConnectionDirectory::create(core_->distributedCenter().loopBus());
  if (connections_) {
    LinuxWorkspace* workspace = workspace_.get();
    // The callbacks keep a raw workspace pointer; workspace_ is declared before connections_, so
    // it ends after them.
    connections_->tellStarts({[workspace] { workspace->noticeConnection(); },
                              [workspace](pid_t pid) { workspace->noticeProcessOnBus(pid); },
                              [workspace] { workspace->noticeProgramStart(); }});
  }
  // The lookup maps a bundle identifier to the process ids of the workspace's running applications
  // with that identifier, possibly none.
  appleEvents_ = LinuxAppleEventManager::create(
      [workspace = workspace_.get()](const std::string& bundleIdentifier) {
        std::vector<pid_t> processes;
        for (const auto& application :
             workspace->runningApplicationsWithBundleIdentifier(bundleIdentifier))
          processes.push_back(application.processIdentifier);
        return processes;
      },
      connections_.get(), error);
  // connections_ passed above may be null when the directory could not be made.
  if (!appleEvents_) return false;
  // After the run loop, which blocks SIGTERM and SIGINT for the threads
  // made from now on.
  sendingQueue_ = LinuxSerialQueue::create();
  if (!sendingQueue_) {
    if (error) *error = "cannot start the sending thread";
    return false;
  }
  preferences_ = std::make_unique<LinuxPreferences>(platform_.paths);

  platform_.clock = &clock_;
  platform_.workspace = workspace_.get();
  platform_.bundles = &bundles_;
  platform_.preferences = preferences_.get();
  platform_.appleEvents = appleEvents_.get();
  platform_.sendingQueue = sendingQueue_.get();
  platform_.processes = &processes_;
  platform_.installerPackages = &installerPackages_;
  platform_.folderWatch = &folderWatch_;
  return true;
}

LinuxPlatform::~LinuxPlatform() {
  HV_CHECK_MAIN_THREAD();
  // Only while still current: a platform installed later by someone else is left in place.
  if (installedPlatform() == &platform_) setCurrentPlatform(previous_);
  stopSending();
}

void LinuxPlatform::stopSending() {
  HV_CHECK_MAIN_THREAD();
  // Null when makeServices failed before the queue was made; the destructor still calls this then.
  if (!sendingQueue_) return;
  sendingQueue_->stop();
  // Between stop() and finish(): stop() drops the queued work, cancelling lets the send in
  // progress return at once, so the join in finish() does not hang on it.
  appleEvents_->cancelAllSends();
  sendingQueue_->finish();
}

}  // namespace hv
