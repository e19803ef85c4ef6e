#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/XarInstallerPackages.h"

namespace hv {

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(std::string* error) {
  std::unique_ptr<LinuxPlatform> made(new LinuxPlatform());
  if (!made->makeServices(error)) return nullptr;
  made->previous_ = installedPlatform();
  setCurrentPlatform(&made->platform_);
  return made;
}

bool LinuxPlatform::makeServices(std::string* error) {
  runLoop_ = LinuxRunLoop::create();
  if (!runLoop_) {
    if (error) *error = "cannot set up the run loop";
    return false;
  }
  distributedCenter_ = DBusNotificationCenter::create(*runLoop_, error);
  if (!distributedCenter_) return false;
  appleEvents_ = LinuxAppleEventManager::create(error);
  if (!appleEvents_) return false;
  platform_.paths = SystemPaths::fromEnvironment();
  workspace_ = std::make_unique<LinuxWorkspace>(*runLoop_, platform_.paths);
  preferences_ = std::make_unique<LinuxPreferences>(platform_.paths);

  platform_.runLoop = runLoop_.get();
  platform_.clock = &clock_;
  platform_.localCenter = &localCenter_;
  platform_.distributedCenter = distributedCenter_.get();
  platform_.workspace = workspace_.get();
  platform_.bundles = &bundles_;
  platform_.preferences = preferences_.get();
  platform_.systemInfo = &systemInfo_;
  platform_.appleEvents = appleEvents_.get();
  platform_.processes = &processes_;
  platform_.installerPackages = &XarInstallerPackages::forProcess();
  return true;
}

LinuxPlatform::~LinuxPlatform() {
  if (installedPlatform() == &platform_) setCurrentPlatform(previous_);
}

}  // namespace hv
