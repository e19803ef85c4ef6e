// PluginHostPlatform: the few Linux platform services that a program hosting
// the plug-in's side of the channel needs, made together and installed as the
// current platform for as long as the object lives.
//
// They are the main run loop (the socket client hands received messages to
// it), the local centre (where they are announced), the distributed centre
// (notification mode and the requests to the agent), the system version (it
// picks the mode) and the paths (the socket lies in the home folder). The
// other services (workspace, bundles, preferences, processes, packages, Apple
// events, the sending queue, the clock) are left out and stay null. Settings
// come from the environment once, here: HOME, HV_SYSTEM_VERSION (unless the
// maker gives the system version) and DBUS_SESSION_BUS_ADDRESS.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/LinuxCoreServices.h"

namespace hv {

class PluginHostPlatform {
 public:
  // Makes the services and installs the platform. Blocks while it connects
  // to the session bus; call it on the main thread before any other thread
  // starts. Answers nullptr and sets `*error` (when given) when the run loop
  // cannot be made or the session bus cannot be reached; nothing is
  // installed then. `signals`: whether the run loop catches SIGTERM and
  // SIGINT from now on. `systemInfo`, when given, answers the system version
  // (and so picks the channel's mode) instead of HV_SYSTEM_VERSION.
  static std::unique_ptr<PluginHostPlatform> create(
      std::string* error,
      LinuxRunLoop::TerminationSignals signals = LinuxRunLoop::TerminationSignals::Catch,
      std::unique_ptr<SystemInfo> systemInfo = nullptr);

  // Uninstalls the platform, putting back the one installed before. Main
  // thread, after every other user has stopped.
  ~PluginHostPlatform();
  PluginHostPlatform(const PluginHostPlatform&) = delete;
  PluginHostPlatform& operator=(const PluginHostPlatform&) = delete;

  // Whether the calling thread is the process's main thread, the one that
  // may make the platform. Any thread; does not block.
  static bool isOnMainThread();

  Platform& platform() { return platform_; }
  LinuxRunLoop& runLoop() { return core_->runLoop(); }
  DBusNotificationCenter& distributedCenter() { return core_->distributedCenter(); }

 private:
  PluginHostPlatform(std::unique_ptr<LinuxCoreServices> core,
                     std::unique_ptr<SystemInfo> systemInfo);

  std::unique_ptr<LinuxCoreServices> core_;
  std::unique_ptr<SystemInfo> systemInfo_;
  Platform platform_;
  Platform* previous_ = nullptr;
};

}  // namespace hv
