// hIPCWrapper: turns one socket message of the plug-in into a notification
// for the meeting client.
#pragma once

#include <optional>
#include <string>

namespace hv {

class hIPCWrapper {
 public:
  // Parses `message` as JSON; when it is a dictionary, posts
  // "HalvoOutlookPluginToHalvoVideoClient" on the distributed centre with its
  // "actionId" and then its "content", stopping at the first that is absent.
  // Anything else posts nothing and is counted as dropped (the agent's
  // status). Runs on the socket server's thread; any thread may call it.
  static void convertToClientIPCMessage(const std::optional<std::string>& message);
};

}  // namespace hv
