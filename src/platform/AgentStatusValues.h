// AgentStatusValues: one reading of everything the agent reports about
// itself (see AgentStatus).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/AgentStatus.h"

namespace hv {

struct AgentStatusValues {
  AgentStatus::Mode mode = AgentStatus::Mode::Notifications;
  std::string socketPath;
  AgentStatus::SocketState socketState = AgentStatus::SocketState::Off;
  // Why it retries (Retrying only).
  std::string socketStateReason;
  bool outlookRunning = false;
  bool pluginLoaded = false;
  bool pluginConnected = false;
  std::uint64_t messagesFromPlugin = 0;
  std::uint64_t messagesToPlugin = 0;
  // Indexed by AgentStatus::DropReason.
  std::array<std::uint64_t, AgentStatus::kDropReasonCount> dropped{};
  // Unix seconds; 0 while no check has run.
  std::uint64_t lastUpdateCheck = 0;
  std::string lastUpdateCheckResult;

  // The socket server's state as the status object shows it.
  std::string socketStateText() const {
    return AgentStatus::describe(socketState, socketStateReason);
  }

  std::uint64_t droppedFor(AgentStatus::DropReason reason) const {
    return dropped[static_cast<std::size_t>(reason)];
  }
};

}  // namespace hv
