// AgentTransportQuery: asks the user's agent, on the session bus, how the
// plug-in reaches it: the Mode and SocketPath properties of its status object
// (DBusAgentStatus), read from the owner of its well-known name.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace hv {

class AgentTransportQuery {
 public:
  struct Transport {
    // True in socket mode, false in notification mode.
    bool socket = false;
    // The socket's path; empty in notification mode.
    std::string socketPath;
  };

  // The agent's answers wait at most this long.
  static constexpr std::chrono::seconds kTimeout{5};

  // Connects to the session bus and reads both properties. Blocks for the
  // round trips, at most kTimeout each; any thread. Answers none and sets
  // `*error` (when given) when the bus cannot be reached, no agent answers, or
  // its answer names no mode this host knows or no socket in socket mode;
  // `*busReached` (when given) says whether the bus could be reached.
  static std::optional<Transport> ask(std::string* error, bool* busReached = nullptr);
};

}  // namespace hv
