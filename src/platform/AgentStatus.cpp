/*
 * Gives the names that the status object shows for drop reasons, modes and socket states, and
 * routes reports either to the installed platform's status or to a sink that drops them.
 * agentStatus() asks installedPlatform() again on every call instead of caching the answer.
 */
#include "platform/AgentStatus.h"

#include "platform/Platform.h"

namespace hv {

namespace {

// Where the reports go when no status is installed.
class DiscardingStatus : public AgentStatus {
 public:
  // Every override ignores its arguments, so a report made in a process with no status does
  // nothing and cannot fail.
  void setTransport(Mode, const std::string&) override {}
  void setSocketState(SocketState, const std::string&) override {}
  void setOutlookRunning(bool) override {}
  void setPluginLoaded(bool) override {}
  void setPluginConnected(bool) override {}
  void countMessageFromPlugin() override {}
  void countMessageToPlugin() override {}
  void countDropped(DropReason, std::uint64_t) override {}
  void setUpdateCheck(std::int64_t, const std::string&) override {}
};

}  // namespace

const char* AgentStatus::nameOf(DropReason reason) {
  switch (reason) {
    case DropReason::PluginTextNotUtf8:
      return "plugin-text-not-utf8";
    case DropReason::PluginTextNotObject:
      return "plugin-text-not-object";
    case DropReason::PluginTextTooLong:
      return "plugin-text-too-long";
    case DropReason::ReplyWithoutUserInfo:
      return "reply-without-user-info";
    case DropReason::ReplyNotJson:
      return "reply-not-json";
    case DropReason::ReplyTooLong:
      return "reply-too-long";
    case DropReason::NoPluginConnected:
      return "no-plugin-connected";
    case DropReason::ReplyQueueFull:
      return "reply-queue-full";
    case DropReason::ConnectionClosed:
      return "connection-closed";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

const char* AgentStatus::nameOf(Mode mode) {
  // Any value other than Socket reads as "notifications".
  return mode == Mode::Socket ? "socket" : "notifications";
}

// The reason text appears only for Retrying: Retrying with "bind failed" gives "retrying: bind
// failed", while Serving with the same reason gives just "serving".
std::string AgentStatus::describe(SocketState state, const std::string& reason) {
  switch (state) {
    case SocketState::Off:
      return "off";
    case SocketState::WaitingForContainer:
      return "waiting-for-container";
    case SocketState::Retrying:
      return "retrying: " + reason;
    case SocketState::Serving:
      return "serving";
  }
  // A value outside the enumerators reads as "off".
  return "off";
}

AgentStatus& agentStatus() {
  // A function-local static is built once, even with concurrent first calls, and lives until exit,
  // so the returned reference stays valid.
  static DiscardingStatus discarding;
  Platform* platform = installedPlatform();
  // The platform's status is used only when both the platform and its status pointer are set.
  return platform != nullptr && platform->status != nullptr ? *platform->status : discarding;
}

}  // namespace hv
