// hvIPCChannel: the transport rule, and the channel API through which a
// hosting plug-in talks to the meeting client in either mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Value.h"

namespace hv {

class hvIPCChannel {
 public:
  // YES (notification mode) before system version 10.15.0 or when the version
  // cannot be told; NO (socket mode) from 10.15.0 on. Asked afresh each time.
  // Any thread.
  static bool canUseIPC_Notification();

  // The plug-in's side: in socket mode, starts the shared socket client's
  // connection on a thread of its own; in notification mode does nothing.
  // Does not block; any thread. A failed attempt is not reported; the next
  // send tries again.
  static void initIPCChannel();
  // In socket mode disconnects the shared socket client. Does not block;
  // any thread.
  static void releaseIPCChannel();
  // Sends an envelope {"actionId": "<code>", "content": content} (without
  // "content" when it is absent) to the meeting client: by distributed
  // notification, or over the socket in socket mode. In socket mode it
  // blocks while the agent does not read; when not connected it starts a
  // connection instead and the envelope is lost, as is content that JSON
  // cannot carry. Nothing is reported. Any thread.
  static void sendIPCMessageToHalvoClient(std::uint32_t code, const std::optional<Value>& content);
  // The JSON text of the envelope that sendIPCMessageToHalvoClient writes
  // to the socket; none when JSON cannot carry the content. Any thread.
  static std::optional<std::string> envelopeText(std::uint32_t code,
                                                 const std::optional<Value>& content);
  // The envelope itself, as it is posted in notification mode. Any thread.
  static Value envelope(std::uint32_t code, const std::optional<Value>& content);
  // Posts `name` on the distributed centre with no user info, in both modes.
  // Blocks only while the post is written; failures are silent. Any thread.
  static void sendIPCMessageWithoutData(const std::string& name);
};

}  // namespace hv
