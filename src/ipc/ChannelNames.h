// The names of every notification that the plug-in, the agent and the
// meeting client exchange, the envelope's keys and the action codes that the
// agent itself produces or acts on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv {

// Distributed: the plug-in's three requests to the agent (no user info).
inline constexpr const char* kLaunchClientRequest = "HalvoOutlookPlugin.LaunchClient";
inline constexpr const char* kGetClientVersionRequest = "HalvoOutlookPlugin.GetClientVersion";
inline constexpr const char* kOpenAboutDialogRequest = "HalvoOutlookPlugin.OpenAboutDialog";
// Distributed: the agent's version answer in notification mode.
inline constexpr const char* kAgentToPlugin = "hOutlookPluginAgentToHOutlookPlugin";
// Distributed: envelopes from the plug-in to the meeting client.
inline constexpr const char* kPluginToClient = "HalvoOutlookPluginToHalvoVideoClient";
// Distributed: the meeting client's replies to the plug-in.
inline constexpr const char* kClientToPlugin = "HalvoVideoClientToHalvoOutlookPlugin";
// Distributed: the meeting client's requests to the agent (codes 1 and 2).
inline constexpr const char* kClientToAgent = "HalvoVideoClientToOutlookPluginAgent";
// Distributed: asks a running meeting client to act on a URL.
inline constexpr const char* kActivateClientExternally = "Noti_ActivateHalvoApplicationExternally";
inline constexpr const char* kActivateClientExternallyParam =
    "Param_ActivateHalvoApplicationExternally";
// Distributed: asks a running meeting client to activate silently.
inline constexpr const char* kSilentActivateClient = "Noti_SilentActiveHalvoApp";
// Local, in the plug-in: a socket message with code 200, and any other.
inline constexpr const char* kSocketAgentReplyLocal =
    "NotiHandleSocket_GetRequestDone_OLPluginAgent";
inline constexpr const char* kSocketClientReplyLocal = "NotiHandleSocket_GetRequestDone_OLPlugin";

// The envelope's keys.
inline constexpr const char* kActionIdKey = "actionId";
inline constexpr const char* kContentKey = "content";

// Action codes.
inline constexpr std::uint32_t kActionVersionReply = 200;
inline constexpr std::uint32_t kActionCheckUpdateNow = 1;
inline constexpr std::uint32_t kActionCheckUpdateDaily = 2;

// The largest message, in UTF-8 bytes, that either end of the socket writes
// or accepts: the plug-in's send buffer holds 655,350 bytes, the text and its
// NUL. The server refuses longer replies and the client longer messages
// (send() answers NO), and each end's reader drops longer texts.
inline constexpr std::size_t kMaxSocketMessageBytes = 655'349;

}  // namespace hv
