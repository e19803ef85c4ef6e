// LinuxToolPlatform: the Linux platform services that one command of a tool
// uses, made alone and installed as the current platform for as long as the
// object lives. The services not asked for stay absent (null), so a command
// that needs no bus never connects to one and one that asks nothing of the
// running applications never reads /proc.
//
// The paths are always there (from HOME, HV_SYSTEM_ROOT and HV_CODESIGN, the
// last two defaulting to those of the executable's installation,
// InstallDefaults.h). Each service reads its settings from the environment as
// LinuxPlatform's does.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "packages/XarInstallerPackages.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/Platform.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/LinuxBundles.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxPreferences.h"
#include "platform/linux/LinuxProcessRunner.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/LinuxWorkspace.h"

namespace hv {

class LinuxToolPlatform {
 public:
  // The services a command may ask for, to be or-ed together.
  enum Service : unsigned {
    // The workspace, with the run loop it runs on. Reads /proc when made.
    kWorkspace = 1u << 0,
    kBundles = 1u << 1,
    kPreferences = 1u << 2,
    kSystemInfo = 1u << 3,
    kProcesses = 1u << 4,
    // Judges packages against the shipped trust anchors (or
    // HV_TRUST_ANCHORS).
    kInstallerPackages = 1u << 5,
    // The distributed centre, with the run loop; connects to the session
    // bus.
    kDistributedCenter = 1u << 6,
  };
  using Services = unsigned;

  // Makes the services asked for (and the clock and the local centre,
  // which cost nothing) and installs the platform. Blocks while it connects
  // to the bus or reads /proc, when asked to. Main thread, before any other
  // thread starts. Answers nullptr and sets `*error` (when given) when the
  // run loop cannot be made or the session bus cannot be reached; nothing
  // is installed then.
  static std::unique_ptr<LinuxToolPlatform> create(Services services, std::string* error);

  // Uninstalls the platform, putting back the one installed before. Main
  // thread.
  ~LinuxToolPlatform();
  LinuxToolPlatform(const LinuxToolPlatform&) = delete;
  LinuxToolPlatform& operator=(const LinuxToolPlatform&) = delete;

  Platform& platform() { return platform_; }

 private:
  LinuxToolPlatform() = default;
  bool makeServices(Services services, std::string* error);
  bool makeRunLoop(std::string* error);

  // Declared in the order of making; they end in reverse, the loop last.
  std::unique_ptr<LinuxRunLoop> runLoop_;
  LinuxClock clock_;
  LocalNotificationCenter localCenter_;
  std::unique_ptr<DBusNotificationCenter> distributedCenter_;
  std::unique_ptr<LinuxWorkspace> workspace_;
  std::optional<LinuxBundles> bundles_;
  std::unique_ptr<LinuxPreferences> preferences_;
  std::optional<LinuxSystemInfo> systemInfo_;
  std::optional<LinuxProcessRunner> processes_;
  std::unique_ptr<XarInstallerPackages> installerPackages_;
  Platform platform_;
  Platform* previous_ = nullptr;
};

}  // namespace hv
