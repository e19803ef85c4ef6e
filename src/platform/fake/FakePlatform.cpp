/*
 * Builds a per-test sandbox: a fresh temporary folder holding a system root and a home folder. It
 * then wires each fake service into a Platform record and installs that record as current. The
 * destructor puts back whichever platform was installed before and deletes the folder.
 */
#include "platform/fake/FakePlatform.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hv {

FakePlatform::FakePlatform() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hvfake.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place. If it fails, /tmp is used instead, and the destructor
  // then skips removal so that /tmp itself is never deleted.
  scratch_ = ::mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
  root_ = scratch_ + "/root";
  home_ = scratch_ + "/home";
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(home_);

  platform_.runLoop = &runLoop;
  platform_.clock = &clock;
  platform_.localCenter = &localCenter;
  platform_.distributedCenter = &distributedCenter;
  platform_.workspace = &workspace;
  platform_.bundles = &bundles;
  platform_.preferences = &preferences;
  platform_.systemInfo = &systemInfo;
  platform_.appleEvents = &appleEvents;
  platform_.sendingQueue = &sendingQueue;
  platform_.status = &status;
  platform_.processes = &processes;
  platform_.installerPackages = &installerPackages;
  platform_.folderWatch = &folderWatch;
  platform_.paths = SystemPaths(root_, home_);
  previous_ = installedPlatform();
  setCurrentPlatform(&platform_);
}

FakePlatform::~FakePlatform() {
  // Restored before the folder is removed. remove_all's errors go into `ignored`, so a failed
  // cleanup does not throw out of the destructor.
  setCurrentPlatform(previous_);
  std::error_code ignored;
  if (scratch_ != "/tmp") std::filesystem::remove_all(scratch_, ignored);
}

void FakePlatform::writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace hv
