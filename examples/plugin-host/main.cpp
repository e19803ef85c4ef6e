// plugin-host: a small program that plays the plug-in's part through the
// hvplugin library. It connects to the agent, sends the meeting client one
// message, asks for the client's version and prints the answer.
//
//   plugin-host [timeout-seconds]
//
// Prints "client version: <version>" and exits 0 when the answer comes;
// exits 1 with a reason on standard error when the session bus or the agent
// cannot be reached or no answer comes within the timeout (default 5 s).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "ipc/ChannelNames.h"
#include "ipc/hSocketClientImpl.h"
#include "ipc/hvIPCChannel.h"
#include "pluginlib/PluginHost.h"

namespace {

// The action code of the example's message to the meeting client: any code
// that the meeting client understands.
constexpr std::uint32_t kGreetingCode = 7;

// The timeout that the first argument gives, in seconds: more than 0 and at
// most an hour; 5 s when it is absent or anything else.
std::chrono::milliseconds timeoutOf(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(seconds > 0 && seconds <= 3600)) seconds = 5.0;
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

int fail(const std::string& reason) {
  std::fprintf(stderr, "plugin-host: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::milliseconds timeout = timeoutOf(argc, argv);

  // 1. The platform under the channel: the main run loop and the centres.
  std::string error;
  const std::unique_ptr<hv::PluginHost> host = hv::PluginHost::start(&error);
  if (!host) return fail("cannot start: " + error);

  // 2. Where the agent's answer arrives: in socket mode the socket client
  // announces it on the local centre, in notification mode it comes on the
  // bus. Either way it is the envelope {"actionId": "200", "content": ...}.
  const bool socketMode = !hv::hvIPCChannel::canUseIPC_Notification();
  hv::NotificationCenter& replies = socketMode ? host->localCenter() : host->distributedCenter();
  std::optional<std::string> version;
  replies.addObserver(&version, socketMode ? hv::kSocketAgentReplyLocal : hv::kAgentToPlugin,
                      [&](const hv::Notification& reply) {
                        const hv::Value* content =
                            reply.userInfo ? reply.userInfo->find(hv::kContentKey) : nullptr;
                        if (content == nullptr || !content->isString()) return;
                        version = *content->asString();
                        host->stop();
                      });

  // 3. Connect: in socket mode the client connects on a thread of its own.
  hv::hvIPCChannel::initIPCChannel();
  if (socketMode && !hv::hSocketClientImpl::shareInstance()->waitUntilConnected(timeout))
    return fail("cannot reach the agent's socket (is the agent running for this HOME?)");

  // 4. A message for the meeting client, then the version request to the agent.
  hv::hvIPCChannel::sendIPCMessageToHalvoClient(
      kGreetingCode, hv::Value(hv::Dictionary{{"text", "hello from plugin-host"}}));
  hv::hvIPCChannel::sendIPCMessageWithoutData(hv::kGetClientVersionRequest);

  // 5. Run the main loop until the answer or the timeout.
  const std::shared_ptr<hv::Timer> deadline =
      host->runLoop().scheduleRepeatingTimer(timeout, [&] { host->stop(); });
  host->run();
  if (deadline) deadline->invalidate();
  replies.removeObserver(&version);
  hv::hvIPCChannel::releaseIPCChannel();

  if (!version) return fail("no answer from the agent within the timeout");
  std::printf("client version: %s\n", version->empty() ? "(not installed)" : version->c_str());
  return 0;
}
