// PluginHost: the platform under a program that hosts the plug-in's side of
// the channel to the meeting client (hvIPCChannel, hSocketClientImpl).
//
// A host starts one PluginHost on its main thread, before it uses the channel
// or starts threads of its own, and keeps it while the channel is in use.
// It holds the main run loop, to which the socket client hands every received
// message; the local centre, where those messages are announced; and the
// user's distributed centre on the session bus, which carries the envelopes
// and the agent's answers in notification mode and the requests to the agent
// in both modes. The mode follows HV_SYSTEM_VERSION (see hvIPCChannel); the
// socket is HOME + "/s.hop".
#pragma once

#include <memory>
#include <string>

#include "platform/Notification.h"
#include "platform/RunLoop.h"

namespace hv {

class PluginHostPlatform;

class PluginHost {
 public:
  // Connects to the session bus and installs the host's platform. Blocks
  // while the bus answers; main thread, one host at a time. SIGTERM and
  // SIGINT are blocked from here on in this thread and the threads it
  // starts later: they end run() instead. Answers nullptr and sets `*error`
  // (when given) to the reason when the bus cannot be reached.
  static std::unique_ptr<PluginHost> start(std::string* error);

  // Gives up the socket client's connection, waits up to five seconds for its
  // reader to end, and uninstalls the platform. Main thread, after run() has
  // returned.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // The process-local centre: the socket client's replies are posted here on
  // the main thread, as "NotiHandleSocket_GetRequestDone_OLPluginAgent"
  // (the agent's answers, action code 200) and
  // "NotiHandleSocket_GetRequestDone_OLPlugin" (the meeting client's).
  // Observers run on the posting thread. Any thread.
  NotificationCenter& localCenter();

  // The user's distributed centre. Observers run on the main thread, inside
  // run(). Any thread.
  NotificationCenter& distributedCenter();

  // The main run loop: timers (main thread only) and work queued from any
  // thread.
  RunLoop& runLoop();

  // Runs the main loop on the calling thread (the main thread) until stop(),
  // SIGTERM or SIGINT; received messages and distributed notifications are
  // delivered meanwhile. Answers 0 after such a stop and 1 when the loop
  // fails. Blocks; may be called again after it returned.
  int run();

  // Makes run() return once the handler now running has returned. Any
  // thread; does not block.
  void stop();

 private:
  explicit PluginHost(std::unique_ptr<PluginHostPlatform> platform);

  std::unique_ptr<PluginHostPlatform> platform_;
};

}  // namespace hv
