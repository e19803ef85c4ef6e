// hvplugin::Host: the plug-in's side of the channel to the meeting client,
// for a program that plays the plug-in's part (a plug-in host).
//
// A host is made with its Options, started on the thread that will run its
// loop (the host's thread), and ends when end() is called or it is
// destroyed. It sends the meeting client envelopes through the agent, posts
// requests to the agent, and delivers the agent's answers and the meeting
// client's replies to subscribed handlers, on the host's thread, while run()
// runs. Nothing throws and nothing is written to standard output or error:
// every call answers a Status.
//
//   hvplugin::Host host;
//   if (host.start(&reason) != hvplugin::Status::Ok) ...
//   auto sub = host.subscribe(hvplugin::Sender::Agent, [&](const hvplugin::Message& m) {...});
//   host.waitUntilConnected(std::chrono::seconds(5));
//   host.request(hvplugin::Request::GetClientVersion);
//   host.runFor(std::chrono::seconds(5));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hvplugin/Message.h"
#include "hvplugin/Options.h"
#include "hvplugin/Status.h"
#include "hvplugin/Subscription.h"

namespace hvplugin {

// The plug-in's requests to the agent.
enum class Request {
  // Start the meeting client.
  LaunchClient,
  // Answer the installed meeting client's version (an agent's answer, action
  // code 200, whose content is the version text, empty when none is
  // installed).
  GetClientVersion,
  // Open the meeting client's About window.
  OpenAboutDialog,
};

// Whose envelopes a subscription receives.
enum class Sender {
  // The agent's own answers (action code 200).
  Agent,
  // The meeting client's replies.
  Client,
};

class Host {
 public:
  // A host that is not started yet. Does not block; any thread.
  explicit Host(Options options = Options());
  // Ends the host (see end()); destroy a started host on its thread, outside
  // run().
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Connects to the session bus, asks the agent for the mode and the socket
  // unless the options give them, and in socket mode makes one connection
  // attempt on a thread of its own. Call it on the process's main thread
  // (the one main() runs on), which becomes the host's thread; one host may
  // be started at a time in a process. Blocks while the bus and the agent
  // answer (at most 5 s each). Answers Ok, or NoBus or NoAgent with the
  // reason in `*reason` (when given), AlreadyStarted (this host or another),
  // Ended, or WrongThread on another thread.
  Status start(std::string* reason = nullptr);

  // The mode in use: after start(), the options' or the agent's; before,
  // the options' (Notifications when they leave it to the agent).
  Mode mode() const;
  // Socket mode: the socket in use (empty before start() and in
  // notification mode).
  std::string socketPath() const;

  // Socket mode: waits until the connection is up, until the attempt has
  // failed, or until `timeout` has passed; Ok when it is up, else
  // NotConnected. Notification mode: Ok at once. Blocks; any thread but from
  // inside a handler.
  Status waitUntilConnected(std::chrono::milliseconds timeout);

  // Sends the meeting client the envelope {"actionId": "<code>", "content":
  // <contentJson>} (without content in the second form). Ok once it is
  // written whole to the socket or posted on the bus; InvalidContent for a
  // content that is not a JSON text; TooLarge; NotConnected (socket mode,
  // the call starts a new connection attempt for the next send);
  // SendFailed; NotStarted or Ended. Socket mode blocks while the agent does
  // not read. Any thread.
  Status send(std::uint32_t actionCode, std::string_view contentJson);
  Status send(std::uint32_t actionCode);

  // Posts `request` to the agent on the bus (in both modes). Ok once posted;
  // SendFailed, NotStarted or Ended. Blocks only while the post is written.
  // Any thread.
  Status request(Request request);

  // Calls `handler` with every envelope from `sender` that arrives from now
  // on, on the host's thread inside run(), until the handle is cancelled or
  // destroyed or the host ends. An empty handle (active() false) before
  // start() and after the end. Any thread.
  Subscription subscribe(Sender sender, std::function<void(const Message&)> handler);

  // Runs the host's loop on the host's thread until stop() (Ok), or, when
  // the options ask for it, SIGTERM or SIGINT (Ok); LoopFailed when the loop
  // fails; NotStarted, Ended or WrongThread without running. Blocks; may be
  // called again after it returned.
  Status run();
  // run() for at most `limit`: TimedOut when the time passed first.
  Status runFor(std::chrono::milliseconds limit);

  // Makes run() return once the handler now running has returned (a stop
  // while run() is not running makes the next run() return at once). Any
  // thread; does not block.
  Status stop();

  // Runs `work` on the host's thread inside run(). Any thread; does not
  // block.
  Status post(std::function<void()> work);

  // Ends the host: gives up the socket connection (which wakes a send
  // blocked on it), waits for calls in progress on other threads to return
  // and (at most 5 s) for the socket reader to end, ends every subscription
  // and leaves the bus. Later calls answer Ended.
  // Host's thread, outside run() (WrongThread otherwise); Ok also when the
  // host was never started.
  Status end();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hvplugin
