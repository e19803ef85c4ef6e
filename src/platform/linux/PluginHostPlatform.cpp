#include "platform/linux/PluginHostPlatform.h"

#include "platform/ThreadChecker.h"

namespace hv {

std::unique_ptr<PluginHostPlatform> PluginHostPlatform::create(std::string* error) {
  HV_CHECK_MAIN_THREAD("PluginHostPlatform::create");
  std::unique_ptr<PluginHostPlatform> made(new PluginHostPlatform());
  if (!made->makeServices(error)) return nullptr;
  made->previous_ = installedPlatform();
  setCurrentPlatform(&made->platform_);
  return made;
}

bool PluginHostPlatform::makeServices(std::string* error) {
  runLoop_ = LinuxRunLoop::create();
  if (!runLoop_) {
    if (error) *error = "cannot set up the run loop";
    return false;
  }
  distributedCenter_ = DBusNotificationCenter::create(*runLoop_, error);
  if (!distributedCenter_) return false;
  platform_.runLoop = runLoop_.get();
  platform_.localCenter = &localCenter_;
  platform_.distributedCenter = distributedCenter_.get();
  platform_.systemInfo = &systemInfo_;
  platform_.paths = SystemPaths::fromEnvironment();
  return true;
}

PluginHostPlatform::~PluginHostPlatform() {
  HV_CHECK_MAIN_THREAD("PluginHostPlatform::~PluginHostPlatform");
  if (installedPlatform() == &platform_) setCurrentPlatform(previous_);
}

}  // namespace hv
