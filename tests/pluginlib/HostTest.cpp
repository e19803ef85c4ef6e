// The plug-in host API of libhvplugin, linked as hosts link it: what calls
// answer outside a started host, the mode and socket the options give, the
// results of sends, subscriptions that end with their handle, and SIGTERM
// blocked only while run() runs and only when asked.
#include <gtest/gtest.h>
#include <hvplugin/Host.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/PrivateBus.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using hvplugin::Host;
using hvplugin::Mode;
using hvplugin::Options;
using hvplugin::Status;

// Whether SIGTERM is blocked on the calling thread.
bool termBlocked() {
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, SIGTERM) == 1;
}

// Posts a distributed notification as the meeting client does, with hvpeer.
void postAsClient(const std::string& name, const std::string& userInfo) {
  const std::string command =
      std::string(HV_BINARY_DIR) + "/hvpeer client post " + name + " '" + userInfo + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A listening Unix-domain socket standing in for the agent's.
class AgentSocket {
 public:
  explicit AgentSocket(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
      ::close(listener_);
      listener_ = -1;
    }
  }
  ~AgentSocket() {
    if (peer_ >= 0) ::close(peer_);
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return listener_ >= 0; }
  // Accepts the host's connection. Blocks.
  bool accept() {
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  // Reads what the host wrote, waiting up to a second for the first bytes.
  std::string read() {
    timeval wait{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string text;
    char buffer[4096];
    ssize_t count = ::recv(peer_, buffer, sizeof buffer, 0);
    while (count > 0) {
      text.append(buffer, count);
      count = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
    }
    return text;
  }
  bool write(const std::string& text) {
    return ::send(peer_, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }

 private:
  std::string path_;
  int listener_ = -1;
  int peer_ = -1;
};

// Every call on a host that is not started, or has ended, answers so, as do
// start and end on a thread other than the main one; none stops the process.
TEST(HostTest, CallsOutsideAStartedHostAnswerAnError) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  Host host(Options().setMode(Mode::Notifications));
  for (const auto& [expected, phase] :
       {std::pair{Status::NotStarted, "before start"}, std::pair{Status::Ended, "after end"}}) {
    SCOPED_TRACE(phase);
    EXPECT_EQ(host.send(7, R"({"a":1})"), expected);
    EXPECT_EQ(host.send(7), expected);
    EXPECT_EQ(host.request(hvplugin::Request::GetClientVersion), expected);
    EXPECT_EQ(host.waitUntilConnected(10ms), expected);
    EXPECT_EQ(host.run(), expected);
    EXPECT_EQ(host.runFor(10ms), expected);
    EXPECT_EQ(host.stop(), expected);
    EXPECT_EQ(host.post([] {}), expected);
    EXPECT_FALSE(host.subscribe(hvplugin::Sender::Agent, [](const hvplugin::Message&) {}).active());
    if (expected == Status::NotStarted) {
      std::thread([&] { EXPECT_EQ(host.start(), Status::WrongThread); }).join();
      ASSERT_EQ(host.start(), Status::Ok);
      std::thread([&] { EXPECT_EQ(host.end(), Status::WrongThread); }).join();
      EXPECT_EQ(host.start(), Status::AlreadyStarted);
      EXPECT_EQ(host.end(), Status::Ok);
    }
  }
  EXPECT_EQ(host.start(), Status::Ended);
}

// Left to the agent, the mode cannot be had without one (nor without a bus);
// a second host waits for the first to end.
TEST(HostTest, StartAsksTheAgentUnlessTheOptionsSay) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  {
    Host asking;
    std::string reason;
    EXPECT_EQ(asking.start(&reason), Status::NoAgent);
    EXPECT_NE(reason.find("org.halvo.OutlookPluginAgent"), std::string::npos) << reason;
  }
  {
    const ScopedVariable noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hv-no-bus");
    Host asking;
    EXPECT_EQ(asking.start(), Status::NoBus);
  }
  Host told(Options().setMode(Mode::Socket).setSocketPath("/nonexistent/s.hop"));
  ASSERT_EQ(told.start(), Status::Ok);
  EXPECT_EQ(told.mode(), Mode::Socket);
  EXPECT_EQ(told.socketPath(), "/nonexistent/s.hop");
  EXPECT_EQ(told.waitUntilConnected(2s), Status::NotConnected);
  EXPECT_EQ(told.send(7, R"({"text":"lost"})"), Status::NotConnected);
  Host second(Options().setMode(Mode::Notifications));
  EXPECT_EQ(second.start(), Status::AlreadyStarted);
}

// In socket mode the envelope goes to the socket the options name, framed as
// the plug-in frames it, and each send says what became of it; the agent's
// reply reaches the agent's subscribers.
TEST(HostTest, SocketModeSendsToTheNamedSocketAndReportsEachSend) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  ScratchFolder folder;
  AgentSocket agent(folder.file("agent.sock"));
  ASSERT_TRUE(agent.ok());
  ::setenv("HOME", "/nonexistent", 1);  // the socket is not looked for there
  Host host(Options().setMode(Mode::Socket).setSocketPath(folder.file("agent.sock")));
  ASSERT_EQ(host.start(), Status::Ok);
  ASSERT_EQ(host.waitUntilConnected(5s), Status::Ok);
  ASSERT_TRUE(agent.accept());

  EXPECT_EQ(host.send(7, R"({"text":"hi"})"), Status::Ok);
  EXPECT_EQ(agent.read(),
            "{\n  \"actionId\": \"7\",\n  \"content\": {\n    \"text\": \"hi\"\n  }\n}");
  EXPECT_EQ(host.send(8), Status::Ok);
  EXPECT_EQ(agent.read(), "{\n  \"actionId\": \"8\"\n}");
  for (const char* content : {"", "{", "not json", "{\"a\":1} trailing"})
    EXPECT_EQ(host.send(7, content), Status::InvalidContent) << content;
  EXPECT_EQ(host.send(7, '"' + std::string(700'000, 'x') + '"'), Status::TooLarge);

  std::optional<std::string> version;
  std::vector<std::string> clientReplies;
  const hvplugin::Subscription answers =
      host.subscribe(hvplugin::Sender::Agent, [&](const hvplugin::Message& answer) {
        version = answer.contentText();
        EXPECT_EQ(answer.actionId(), "200");
        host.stop();
      });
  const hvplugin::Subscription replies =
      host.subscribe(hvplugin::Sender::Client, [&](const hvplugin::Message& reply) {
        clientReplies.push_back(reply.actionId() + " " + reply.contentJson());
      });
  const std::string sent = R"json({"actionId":"5","content":[1,"a"]})json"
                           R"json({"actionId":200,"content":"5.17.2 (4310)"})json";
  ASSERT_TRUE(agent.write(sent));
  EXPECT_EQ(host.runFor(5s), Status::Ok);
  EXPECT_EQ(version, "5.17.2 (4310)");
  EXPECT_EQ(clientReplies, std::vector<std::string>{R"(5 [1,"a"])"});
  EXPECT_EQ(host.end(), Status::Ok);
}

// A subscription ends when its handle is released; the others go on.
TEST(HostTest, ASubscriptionEndsWithItsHandle) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  Host host(Options().setMode(Mode::Notifications));
  ASSERT_EQ(host.start(), Status::Ok);
  int released = 0;
  int kept = 0;
  std::optional<hvplugin::Subscription> gone =
      host.subscribe(hvplugin::Sender::Client, [&](const hvplugin::Message&) { ++released; });
  const hvplugin::Subscription stays =
      host.subscribe(hvplugin::Sender::Client, [&](const hvplugin::Message& reply) {
        ++kept;
        EXPECT_EQ(reply.contentJson(), R"("ok")");
        host.stop();
      });
  ASSERT_TRUE(gone->active());
  gone.reset();
  postAsClient("HalvoVideoClientToHalvoOutlookPlugin", R"({"actionId":"1","content":"ok"})");
  EXPECT_EQ(host.runFor(5s), Status::Ok);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(released, 0);
  // A handle that outlives its host ends without touching it.
  hvplugin::Subscription late =
      host.subscribe(hvplugin::Sender::Agent, [](const hvplugin::Message&) {});
  EXPECT_EQ(host.end(), Status::Ok);
  late.cancel();
  EXPECT_FALSE(late.active());
}

// SIGTERM stays the process's unless asked for; asked for, it is blocked
// while run() runs, and only then, and ends run().
TEST(HostTest, TerminationSignalsAreBlockedOnlyWhileRunningAndOnlyIfAsked) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    Host host(Options().setMode(Mode::Notifications).setStopOnTerminationSignals(asked));
    ASSERT_EQ(host.start(), Status::Ok);
    EXPECT_FALSE(termBlocked());
    std::optional<bool> blockedWhileRunning;
    host.post([&] {
      blockedWhileRunning = termBlocked();
      if (asked)
        ::raise(SIGTERM);
      else
        host.stop();
    });
    EXPECT_EQ(host.runFor(5s), Status::Ok);
    EXPECT_EQ(blockedWhileRunning, asked);
    EXPECT_FALSE(termBlocked());
  }
}

}  // namespace
}  // namespace hv::test
