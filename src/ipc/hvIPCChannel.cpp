/*
 * Routes the plug-in's messages to the meeting client over one of two transports, chosen afresh on
 * every call from the system version: distributed notifications below 10.15.0, and the shared
 * socket client from then on. initIPCChannel and releaseIPCChannel act on the socket only in
 * socket mode. Each message is wrapped in an envelope; the socket receives the envelope's JSON
 * text, while a notification carries the envelope value itself.
 */
#include "ipc/hvIPCChannel.h"

#include "ipc/ChannelNames.h"
#include "ipc/hSocketClientImpl.h"
#include "platform/Platform.h"
#include "util/hStringUtils.h"

namespace hv {

bool hvIPCChannel::canUseIPC_Notification() {
  return !currentPlatform().systemInfo->isOperatingSystemAtLeastVersion(10, 15, 0);
}

void hvIPCChannel::initIPCChannel() {
  if (canUseIPC_Notification()) return;
  hSocketClientImpl::shareInstance()->startConnecting();
}

void hvIPCChannel::releaseIPCChannel() {
  if (canUseIPC_Notification()) return;
  hSocketClientImpl::shareInstance()->disconnect();
}

void hvIPCChannel::sendIPCMessageToHalvoClient(std::uint32_t code,
                                               const std::optional<Value>& content) {
  if (canUseIPC_Notification()) {
    currentPlatform().distributedCenter->postNotification(kPluginToClient, envelope(code, content));
    return;
  }
  if (const std::optional<std::string> text = envelopeText(code, content))
    hSocketClientImpl::shareInstance()->send(text);
}

Value hvIPCChannel::envelope(std::uint32_t code, const std::optional<Value>& content) {
  // The code travels as decimal text, so code 7 becomes "7" under the action key.
  Dictionary envelope{{kActionIdKey, std::to_string(code)}};
  if (content) envelope.set(kContentKey, *content);
  return Value(std::move(envelope));
}

std::optional<std::string> hvIPCChannel::envelopeText(std::uint32_t code,
                                                      const std::optional<Value>& content) {
  return hStringUtils::toJSONString(envelope(code, content));
}

void hvIPCChannel::sendIPCMessageWithoutData(const std::string& name) {
  // Always posts by notification, even in socket mode, unlike sendIPCMessageToHalvoClient.
  currentPlatform().distributedCenter->postNotification(name, std::nullopt);
}

}  // namespace hv
