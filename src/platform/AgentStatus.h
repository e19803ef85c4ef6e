// AgentStatus: what the agent tells about itself while it runs, so that an
// administrator can ask a running agent what it is doing.
//
// The delegate reports the transport mode, Outlook's run and the update
// checks; the socket server reports its state, and with hIPCWrapper the
// plug-in's connection,
// the messages they forward and the ones they drop. On Linux the reports
// land in the status object on the session bus (DBusAgentStatus); unit tests
// read them back from the AgentStatusRecord that FakePlatform installs. A
// process that installs no status (the tools) reports into nothing:
// agentStatus() answers a sink that discards.
//
// Every operation may be called from any thread, blocks for no more than a
// lock, and cannot fail.
#pragma once

#include <cstdint>
#include <string>

namespace hv {

class AgentStatus {
 public:
  // How the plug-in and the meeting client reach each other.
  enum class Mode { Notifications, Socket };

  // Why a message between the plug-in and the meeting client was dropped.
  enum class DropReason {
    // Plug-in to client: a socket text that is not valid UTF-8.
    PluginTextNotUtf8,
    // Plug-in to client: a socket text that is not a JSON object.
    PluginTextNotObject,
    // Plug-in to client: a socket text longer than the most taken.
    PluginTextTooLong,
    // Client to plug-in: a reply that holds no user info.
    ReplyWithoutUserInfo,
    // Client to plug-in: a reply that cannot be written as JSON.
    ReplyNotJson,
    // Client to plug-in: a reply longer than the plug-in takes.
    ReplyTooLong,
    // Client to plug-in: a reply while no plug-in is connected.
    NoPluginConnected,
    // Client to plug-in: a reply that would pass the bound on unread
    // replies; the plug-in's connection is closed.
    ReplyQueueFull,
    // Client to plug-in: replies still unwritten when the plug-in's
    // connection closed (it went, stalled, or the agent stopped).
    ConnectionClosed,
  };
  static constexpr int kDropReasonCount = 9;

  // What the socket server is doing.
  enum class SocketState {
    // No server: notification mode, or a server that cannot run at all.
    Off,
    // Outlook's container folder does not exist yet; watched for.
    WaitingForContainer,
    // Making the socket or accepting failed; tried again after a pause.
    Retrying,
    // Listening, or serving a plug-in.
    Serving,
  };

  // The reason's name as the status object shows it ("no-plugin-connected").
  static const char* nameOf(DropReason reason);
  // The mode's name as the status object shows it ("socket").
  static const char* nameOf(Mode mode);
  // The state as the status object shows it: "serving",
  // "waiting-for-container", "off", or "retrying: <reason>".
  static std::string describe(SocketState state, const std::string& reason);

  virtual ~AgentStatus() = default;

  // The transport mode, and the socket's path in socket mode ("" otherwise).
  virtual void setTransport(Mode mode, const std::string& socketPath) = 0;
  // What the socket server is doing; `reason` says why it retries
  // (Retrying only, ignored otherwise).
  virtual void setSocketState(SocketState state, const std::string& reason = "") = 0;
  // Whether the agent has seen Outlook running (and not quit since).
  virtual void setOutlookRunning(bool running) = 0;
  // Whether the plug-in's load events were sent to this Outlook run.
  virtual void setPluginLoaded(bool loaded) = 0;
  // Whether a plug-in is connected to the socket.
  virtual void setPluginConnected(bool connected) = 0;
  // One message of the plug-in posted to the meeting client.
  virtual void countMessageFromPlugin() = 0;
  // One message written whole to the plug-in.
  virtual void countMessageToPlugin() = 0;
  // `count` messages dropped for `reason`.
  virtual void countDropped(DropReason reason, std::uint64_t count = 1) = 0;
  // An update check at `unixSeconds` (negative taken as 0) with `outcome`.
  virtual void setUpdateCheck(std::int64_t unixSeconds, const std::string& outcome) = 0;
};

// The installed platform's status, or a sink that discards every report
// when none is installed. Any thread.
AgentStatus& agentStatus();

}  // namespace hv
