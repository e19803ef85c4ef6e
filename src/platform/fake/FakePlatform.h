// FakePlatform: every platform service as a fake, installed as the current
// platform for the lifetime of the object (one per test).
//
// The system root and the home folder are fresh temporary folders, removed
// again when the FakePlatform ends, so tests may lay out real bundles and
// property lists under them.
#pragma once

#include "packages/XarInstallerPackages.h"
#include "platform/AgentStatusRecord.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/Platform.h"
#include "platform/fake/FakeAppleEventManager.h"
#include "platform/fake/FakeBundles.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeFolderWatch.h"
#include "platform/fake/FakeNotificationCenter.h"
#include "platform/fake/FakePreferences.h"
#include "platform/fake/FakeProcessRunner.h"
#include "platform/fake/FakeRunLoop.h"
#include "platform/fake/FakeSerialQueue.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/fake/FakeWorkspace.h"

namespace hv {

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeClock clock;
  FakeRunLoop runLoop{clock};
  FakeNotificationCenter localCenter;
  FakeNotificationCenter distributedCenter;
  FakeWorkspace workspace;
  FakeBundles bundles;
  FakePreferences preferences;
  FakeSystemInfo systemInfo;
  FakeAppleEventManager appleEvents;
  // Holds the queued sends until a test drains it.
  FakeSerialQueue sendingQueue;
  FakeProcessRunner processes;
  // The real package reader: pure computation on files. No trust anchors
  // until a test sets them.
  XarInstallerPackages installerPackages{""};
  // What the agent reported about itself: the portable record itself, read
  // back with values().
  AgentStatusRecord status;
  // Notices new folders when a test says so.
  FakeFolderWatch folderWatch;

  // The temporary system root and home folder.
  const std::string& systemRoot() const { return root_; }
  const std::string& home() const { return home_; }
  // Writes `contents` to `path`, making missing folders.
  static void writeFile(const std::string& path, const std::string& contents);

 private:
  std::string scratch_;
  std::string root_;
  std::string home_;
  Platform platform_;
  Platform* previous_;
};

}  // namespace hv
