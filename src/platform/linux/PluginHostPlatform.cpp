#include "platform/linux/PluginHostPlatform.h"

#include "platform/ThreadChecker.h"

namespace hv {

std::unique_ptr<PluginHostPlatform> PluginHostPlatform::create(std::string* error) {
  HV_CHECK_MAIN_THREAD("PluginHostPlatform::create");
  std::unique_ptr<LinuxCoreServices> core = LinuxCoreServices::create(error);
  if (!core) return nullptr;
  std::unique_ptr<PluginHostPlatform> made(new PluginHostPlatform(std::move(core)));
  made->previous_ = installedPlatform();
  setCurrentPlatform(&made->platform_);
  return made;
}

PluginHostPlatform::PluginHostPlatform(std::unique_ptr<LinuxCoreServices> core)
    : core_(std::move(core)) {
  core_->fill(platform_);
}

PluginHostPlatform::~PluginHostPlatform() {
  HV_CHECK_MAIN_THREAD("PluginHostPlatform::~PluginHostPlatform");
  if (installedPlatform() == &platform_) setCurrentPlatform(previous_);
}

}  // namespace hv
