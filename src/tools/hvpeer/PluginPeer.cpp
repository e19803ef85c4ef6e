#include "tools/hvpeer/PluginPeer.h"

#include "ipc/ChannelNames.h"
#include "ipc/hSocketClientImpl.h"
#include "ipc/hvIPCChannel.h"
#include "platform/SystemPaths.h"
#include "tools/hvpeer/NotificationPrinter.h"
#include "tools/hvpeer/PeerLoop.h"
#include "tools/hvpeer/PeerOutput.h"

namespace hv {

namespace {

// How long to wait for the agent's socket and for the bus when no --wait is
// given.
constexpr std::chrono::milliseconds kDefaultWait{5000};

std::chrono::milliseconds waitOf(const PeerOptions& options) {
  if (!options.waitSeconds) return kDefaultWait;
  return std::chrono::milliseconds(static_cast<std::int64_t>(*options.waitSeconds * 1000));
}

}  // namespace

int PluginPeer::run(const PeerOptions& options) {
  const bool socketMode = !hvIPCChannel::canUseIPC_Notification();
  NotificationPrinter printer(*platform_.runLoop, options.count);
  NotificationCenter& replies = socketMode ? *platform_.localCenter : *platform_.distributedCenter;
  if (options.listens())
    printer.watch(replies, socketMode ? std::vector<std::string>{kSocketAgentReplyLocal,
                                                                 kSocketClientReplyLocal}
                                      : std::vector<std::string>{kAgentToPlugin, kClientToPlugin});
  // The bus is checked before the socket is connected, so that no message
  // of the agent's can be printed while the check runs the loop.
  if (options.listens() && !PeerLoop(platform_).awaitBus(waitOf(options))) {
    PeerOutput::error("the session bus does not answer");
    return 1;
  }
  const bool needsSocket =
      socketMode && (options.command == PeerOptions::Command::PluginSend || options.listens());
  if (needsSocket && !connectToAgent(waitOf(options))) return 1;
  if (options.ready) PeerOutput::line(R"({"ready":true})");
  perform(options);
  if (options.listens()) PeerLoop(platform_).runFor(options.waitSeconds);
  printer.stopWatching(replies);
  if (socketMode) disconnectFromAgent();
  return printer.isSatisfied() ? 0 : 1;
}

bool PluginPeer::connectToAgent(std::chrono::milliseconds timeout) {
  hvIPCChannel::initIPCChannel();
  if (hSocketClientImpl::shareInstance()->waitUntilConnected(timeout)) return true;
  PeerOutput::error("cannot reach the agent's socket at " + platform_.paths.home() + "/" +
                    kAgentSocketFileName);
  return false;
}

// Ends the connection and waits for its reader, which must not outlive the
// platform.
void PluginPeer::disconnectFromAgent() {
  hvIPCChannel::releaseIPCChannel();
  hSocketClientImpl::shareInstance()->waitUntilIdle(kDefaultWait);
}

void PluginPeer::perform(const PeerOptions& options) {
  if (options.command == PeerOptions::Command::PluginSend)
    hvIPCChannel::sendIPCMessageToHalvoClient(options.code, options.content);
  else if (options.command == PeerOptions::Command::PluginRequest)
    hvIPCChannel::sendIPCMessageWithoutData(options.names.front());
}

}  // namespace hv
