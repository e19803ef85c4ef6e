// PluginPeer: hvpeer as the Outlook plug-in. It sends through the channel
// API in the mode that the system version selects, and prints what reaches
// the plug-in: in socket mode the socket client's local notifications, in
// notification mode the agent's and the meeting client's distributed replies.
#pragma once

#include <chrono>

#include "platform/Platform.h"
#include "tools/hvpeer/PeerOptions.h"

namespace hv {

class PluginPeer {
 public:
  explicit PluginPeer(Platform& platform) : platform_(platform) {}

  // Runs the plugin command of `options`; answers the exit status (0, or 1
  // on failure). Blocks for the command's whole run; main thread.
  int run(const PeerOptions& options);

 private:
  bool connectToAgent(std::chrono::milliseconds timeout);
  void disconnectFromAgent();
  void perform(const PeerOptions& options);

  Platform& platform_;
};

}  // namespace hv
