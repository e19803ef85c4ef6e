/*
 * Builds the Linux core services, fills a Platform from them and installs it as the current
 * platform, remembering the one it displaces. The destructor puts that earlier platform back only
 * while this one is still installed, so a newer installation is left alone.
 */
#include "platform/linux/PluginHostPlatform.h"

#include <unistd.h>

#include "base/ThreadChecker.h"

namespace hv {

std::unique_ptr<PluginHostPlatform> PluginHostPlatform::create(
    std::string* error, LinuxRunLoop::TerminationSignals signals,
    std::unique_ptr<SystemInfo> systemInfo) {
  HV_CHECK_MAIN_THREAD();
  std::unique_ptr<LinuxCoreServices> core = LinuxCoreServices::create(error, signals);
  if (!core) return nullptr;
  std::unique_ptr<PluginHostPlatform> made(
      new PluginHostPlatform(std::move(core), std::move(systemInfo)));
  // Read before installing, so previous_ is the platform this one replaces.
  made->previous_ = installedPlatform();
  setCurrentPlatform(&made->platform_);
  return made;
}

bool PluginHostPlatform::isOnMainThread() { return ::gettid() == ::getpid(); }

PluginHostPlatform::PluginHostPlatform(std::unique_ptr<LinuxCoreServices> core,
                                       std::unique_ptr<SystemInfo> systemInfo)
    : core_(std::move(core)), systemInfo_(std::move(systemInfo)) {
  core_->fill(platform_);
  // Only a given system info replaces what fill() set.
  if (systemInfo_) platform_.systemInfo = systemInfo_.get();
}

PluginHostPlatform::~PluginHostPlatform() {
  HV_CHECK_MAIN_THREAD();
  if (installedPlatform() == &platform_) setCurrentPlatform(previous_);
}

}  // namespace hv
