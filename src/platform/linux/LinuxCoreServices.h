// LinuxCoreServices: the Linux services that every program on the platform
// needs, made together: the main run loop, the process-local and the
// distributed notification centres, the system version and the paths.
//
// The run loop belongs to the thread that makes them (the main thread).
// Settings come from the environment once, here: HOME and HV_SYSTEM_ROOT for
// the paths, HV_SYSTEM_VERSION for the system version,
// DBUS_SESSION_BUS_ADDRESS for the bus.
#pragma once

#include <memory>
#include <string>

#include "platform/LocalNotificationCenter.h"
#include "platform/Platform.h"
#include "platform/SystemPaths.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/LinuxSystemInfo.h"

namespace hv {

class LinuxCoreServices {
 public:
  // Makes the services. Blocks while it connects to the session bus; call
  // it on the main thread before any other thread starts. Answers nullptr
  // and sets `*error` (when given) when the run loop cannot be made or the
  // session bus cannot be reached.
  static std::unique_ptr<LinuxCoreServices> create(std::string* error);

  LinuxCoreServices(const LinuxCoreServices&) = delete;
  LinuxCoreServices& operator=(const LinuxCoreServices&) = delete;

  // Points `platform`'s run loop, centres, system info and paths at these
  // services. Main thread, before `platform` is installed.
  void fill(Platform& platform);

  LinuxRunLoop& runLoop() { return *runLoop_; }
  DBusNotificationCenter& distributedCenter() { return *distributedCenter_; }
  const LinuxSystemInfo& systemInfo() const { return systemInfo_; }
  const SystemPaths& paths() const { return paths_; }

 private:
  LinuxCoreServices() = default;

  // Declared in the order of making; they end in reverse, the loop last.
  std::unique_ptr<LinuxRunLoop> runLoop_;
  LocalNotificationCenter localCenter_;
  std::unique_ptr<DBusNotificationCenter> distributedCenter_;
  LinuxSystemInfo systemInfo_;
  SystemPaths paths_ = SystemPaths::fromEnvironment();
};

}  // namespace hv
