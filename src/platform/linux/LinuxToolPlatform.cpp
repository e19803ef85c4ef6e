/*
 * Builds one command's platform. makeServices() points the Platform's fields at members made for
 * the requested bits, with one run loop made on first need and shared by the distributed centre
 * and the workspace. create() installs the platform only after every service has been made, and
 * remembers the previous platform so the destructor can put it back.
 */
#include "platform/linux/LinuxToolPlatform.h"

#include "base/ThreadChecker.h"
#include "platform/linux/DefaultTrustAnchors.h"
#include "platform/linux/InstallDefaults.h"

namespace hv {

std::unique_ptr<LinuxToolPlatform> LinuxToolPlatform::create(Services services,
                                                             std::string* error) {
  HV_CHECK_MAIN_THREAD();
  std::unique_ptr<LinuxToolPlatform> made(new LinuxToolPlatform());
  // On failure, the services made so far are destroyed with `made`, and previous_ is never set.
  if (!made->makeServices(services, error)) return nullptr;
  made->previous_ = installedPlatform();
  setCurrentPlatform(&made->platform_);
  return made;
}

bool LinuxToolPlatform::makeServices(Services services, std::string* error) {
  // Set first, since the workspace and the preferences are given platform_.paths.
  platform_.paths = withInstallDefaults(SystemPaths::fromEnvironment());
  platform_.clock = &clock_;
  platform_.localCenter = &localCenter_;
  if (services & kDistributedCenter) {
    if (!makeRunLoop(error)) return false;
    distributedCenter_ = DBusNotificationCenter::create(*runLoop_, error);
    if (!distributedCenter_) return false;
    platform_.distributedCenter = distributedCenter_.get();
  }
  if (services & kWorkspace) {
    if (!makeRunLoop(error)) return false;
    workspace_ = std::make_unique<LinuxWorkspace>(*runLoop_, platform_.paths);
    platform_.workspace = workspace_.get();
  }
  // emplace() answers the contained object, which lives as long as this object, so the pointer
  // stays valid.
  if (services & kBundles) platform_.bundles = &bundles_.emplace();
  if (services & kPreferences) {
    preferences_ = std::make_unique<LinuxPreferences>(platform_.paths);
    platform_.preferences = preferences_.get();
  }
  if (services & kSystemInfo) platform_.systemInfo = &systemInfo_.emplace();
  if (services & kProcesses) platform_.processes = &processes_.emplace();
  if (services & kInstallerPackages) {
    installerPackages_ = std::make_unique<XarInstallerPackages>(defaultTrustAnchorsPath());
    platform_.installerPackages = installerPackages_.get();
  }
  return true;
}

bool LinuxToolPlatform::makeRunLoop(std::string* error) {
  // Makes the loop at most once, whichever service asks for it first.
  if (runLoop_) return true;
  runLoop_ = LinuxRunLoop::create();
  if (!runLoop_) {
    if (error) *error = "cannot set up the run loop";
    return false;
  }
  platform_.runLoop = runLoop_.get();
  return true;
}

LinuxToolPlatform::~LinuxToolPlatform() {
  HV_CHECK_MAIN_THREAD();
  // Restores the previous platform only when this one is still current. Members are destroyed
  // after this body, so the platform is uninstalled before its services end.
  if (installedPlatform() == &platform_) setCurrentPlatform(previous_);
}

}  // namespace hv
