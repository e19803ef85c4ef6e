// InotifyFolderWatch: FolderWatch with inotify. It watches the nearest level
// of the path that exists for the next level being made (or moved in), and
// follows each level down as it appears: a watch on one folder at a time,
// woken only by changes in that folder.
#pragma once

#include "platform/FolderWatch.h"

namespace hv {

class InotifyFolderWatch : public FolderWatch {
 public:
  // Opens an inotify descriptor for the call and closes it before
  // returning; Failed when inotify refuses a descriptor or a watch (the
  // user's inotify limits, the descriptor limit). Blocks in poll() on the
  // inotify descriptor and `wakeDescriptor`. Any thread.
  Result waitForFolder(const std::string& path, int wakeDescriptor) override;
};

}  // namespace hv
