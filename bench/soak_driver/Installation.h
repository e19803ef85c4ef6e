// Installation: the soak's throwaway home folder (with Outlook's container)
// and system root: the stand-in meeting client installed as
// /Applications/HalvoDesk.app, the stand-in launcher, a codesign that
// accepts everything, and an Outlook bundle for the stand-in Outlooks to
// move into. Laid out and removed by the driver's main thread; both block
// on the disk.
#pragma once

#include <string>

namespace hv::soak {

struct Installation {
  std::string scratch, home, root, container, socketPath, clientExecutable, outlookExecutable,
      launcherExecutable;

  // Lays out a fresh scratch folder, taking the stand-ins from `peers`;
  // `withContainer`: Outlook's container is made now, else left to the run.
  // NO when a piece could not be laid out.
  bool layOut(const std::string& peers, bool withContainer);

  // Removes everything, after killing what still runs from it.
  void remove();
};

}  // namespace hv::soak
