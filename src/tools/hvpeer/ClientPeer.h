// ClientPeer: hvpeer as the meeting client: posts distributed notifications
// and prints the ones it watches.
#pragma once

#include "platform/Platform.h"
#include "tools/hvpeer/PeerOptions.h"

namespace hv {

class ClientPeer {
 public:
  explicit ClientPeer(Platform& platform) : platform_(platform) {}

  // Runs the client command of `options`; answers the exit status (0, or 1
  // on failure). Blocks for the command's whole run; main thread.
  int run(const PeerOptions& options);

 private:
  Platform& platform_;
};

}  // namespace hv
