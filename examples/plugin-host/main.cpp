// plugin-host: a small program that plays the plug-in's part through the
// hvplugin library. It starts a host (which asks the agent for its mode and
// socket), sends the meeting client one message, asks for the client's
// version and prints the answer.
//
//   plugin-host [timeout-seconds]
//
// Prints "client version: <version>" and exits 0 when the answer comes;
// exits 1 with a reason on standard error when the session bus or the agent
// cannot be reached or no answer comes within the timeout (default 5 s).
#include <hvplugin/Host.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The action code of the example's message to the meeting client: any code
// that the meeting client understands.
constexpr std::uint32_t kGreetingCode = 7;

// The timeout that the first argument gives, in seconds: more than 0 and at
// most an hour; 5 s when it is absent or anything else.
std::chrono::milliseconds timeoutOf(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(seconds > 0 && seconds <= 3600)) seconds = 5.0;
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

int fail(const std::string& reason) {
  std::fprintf(stderr, "plugin-host: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::milliseconds timeout = timeoutOf(argc, argv);

  // 1. Start the host. The default options ask the agent which mode it runs
  // in and where its socket is; setMode() and setSocketPath() would say so
  // instead. SIGTERM and SIGINT end run() rather than the process.
  hvplugin::Host host(hvplugin::Options().setStopOnTerminationSignals(true));
  std::string reason;
  if (const hvplugin::Status status = host.start(&reason); status != hvplugin::Status::Ok)
    return fail(std::string("cannot start: ") + hvplugin::describe(status) + ": " + reason);

  // 2. The agent's answers, in either mode. The subscription ends with its
  // handle.
  std::optional<std::string> version;
  const hvplugin::Subscription answers =
      host.subscribe(hvplugin::Sender::Agent, [&](const hvplugin::Message& answer) {
        version = answer.contentText();
        if (version) host.stop();
      });

  // 3. In socket mode, wait for the connection that start() began.
  if (host.waitUntilConnected(timeout) != hvplugin::Status::Ok)
    return fail("cannot reach the agent's socket " + host.socketPath());

  // 4. A message for the meeting client, then the version request to the
  // agent; each says whether it went out.
  if (const hvplugin::Status status =
          host.send(kGreetingCode, R"({"text":"hello from plugin-host"})");
      status != hvplugin::Status::Ok)
    return fail(std::string("the message was not sent: ") + hvplugin::describe(status));
  if (const hvplugin::Status status = host.request(hvplugin::Request::GetClientVersion);
      status != hvplugin::Status::Ok)
    return fail(std::string("the request was not sent: ") + hvplugin::describe(status));

  // 5. Run the host's loop until the answer or the timeout.
  host.runFor(timeout);
  if (!version) return fail("no answer from the agent within the timeout");
  std::printf("client version: %s\n", version->empty() ? "(not installed)" : version->c_str());
  return 0;
}
