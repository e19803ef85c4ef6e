// LinuxPlatform: every Linux platform service, made together and installed
// as the current platform for as long as the object lives.
//
// The run loop belongs to the thread that creates the platform (the main
// thread). Settings come from the environment once, here: HV_SYSTEM_ROOT,
// HV_CODESIGN and HOME for the paths (the first two defaulting to those of
// the executable's installation, InstallDefaults.h), HV_SYSTEM_VERSION for
// the system version, DBUS_SESSION_BUS_ADDRESS for the bus, HV_TRUST_ANCHORS
// for the packages' trust anchors.
#pragma once

#include <memory>
#include <string>

#include "packages/XarInstallerPackages.h"
#include "platform/Platform.h"
#include "platform/linux/BusConnectionDirectory.h"
#include "platform/linux/DefaultTrustAnchors.h"
#include "platform/linux/InotifyFolderWatch.h"
#include "platform/linux/LinuxAppleEventManager.h"
#include "platform/linux/LinuxBundles.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxCoreServices.h"
#include "platform/linux/LinuxPreferences.h"
#include "platform/linux/LinuxProcessRunner.h"
#include "platform/linux/LinuxSerialQueue.h"
#include "platform/linux/LinuxWorkspace.h"

namespace hv {

class LinuxPlatform {
 public:
  // Makes every service, the sending queue's thread among them, and
  // installs the platform. Blocks while it connects to the session bus and
  // reads the process table; call it on the main thread before any other
  // thread starts. Answers nullptr and sets `*error` (when given) when the
  // run loop, the sending thread or the event manager's descriptor cannot
  // be made or the session bus cannot be reached; nothing is installed then.
  static std::unique_ptr<LinuxPlatform> create(std::string* error);

  // Uninstalls the platform (putting back the one installed before) and ends
  // the services, the sending queue first (stopSending()). On the main
  // thread, after every other user has stopped.
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform& platform() { return platform_; }
  LinuxRunLoop& runLoop() { return core_->runLoop(); }
  const LinuxSystemInfo& systemInfo() const { return core_->systemInfo(); }

  // Ends the sending queue for the end of the process: the send in progress
  // ends at once with an error, the work not yet begun is dropped, later
  // work too, and the queue's thread is joined. Blocks only until the work
  // in progress has returned, which it does at once. Main thread.
  void stopSending();

 private:
  LinuxPlatform() = default;
  bool makeServices(std::string* error);

  // Declared in the order of making; they end in reverse, the loop last.
  std::unique_ptr<LinuxCoreServices> core_;
  LinuxClock clock_;
  std::unique_ptr<LinuxWorkspace> workspace_;
  // Tells the workspace of names appearing on the bus, and the event
  // manager which process each connection belongs to.
  std::unique_ptr<BusConnectionDirectory> connections_;
  // Asks the workspace which processes carry a bundle identifier.
  std::unique_ptr<LinuxAppleEventManager> appleEvents_;
  // Its thread sends the events; it ends before the event manager.
  std::unique_ptr<LinuxSerialQueue> sendingQueue_;
  LinuxBundles bundles_;
  std::unique_ptr<LinuxPreferences> preferences_;
  LinuxProcessRunner processes_;
  InotifyFolderWatch folderWatch_;
  // Judges packages against the shipped trust anchors (or HV_TRUST_ANCHORS).
  XarInstallerPackages installerPackages_{defaultTrustAnchorsPath()};
  Platform platform_;
  Platform* previous_ = nullptr;
};

}  // namespace hv
