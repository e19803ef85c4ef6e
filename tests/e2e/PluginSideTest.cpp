// The plug-in's side against the real agent on a private session bus, in
// both transport modes: hvpeer plays the plug-in (through the channel API)
// and the meeting client.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/CapturedProcess.h"
#include "support/Installation.h"
#include "support/PrivateBus.h"
#include "support/Waiting.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPeer = std::string(HV_BINARY_DIR) + "/hvpeer";

// A program of the test with its standard output on a pipe that the test
// reads line by line; standard error stays the test's.
std::unique_ptr<CapturedProcess> startProgram(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment) {
  return std::make_unique<CapturedProcess>(path, arguments, environment,
                                           CapturedProcess::Streams::OutputOnly);
}

// A home folder with Outlook's container, an empty system root, and the
// agent running on them in the mode of the system version under test.
class PluginSideTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!bus_.ok()) {
      GTEST_SKIP() << "dbus-daemon is not available: no private session bus";
    }
    installed_.makeContainer();
    agent_ = startProgram(Installation::agentExecutable(), std::vector<std::string>{},
                          installed_.agentEnvironment(GetParam()));
    ASSERT_GT(agent_->pid(), 0);
    if (socketMode()) {
      ASSERT_TRUE(agentIsListening()) << "the agent's socket did not appear";
    }
  }

  bool socketMode() const { return std::string(GetParam()) >= "10.15"; }

  bool agentIsListening() {
    return waitUntil([&] { return fs::is_socket(installed_.socketPath()); });
  }

  // hvpeer as the plug-in: inside the container, in the mode under test.
  std::unique_ptr<CapturedProcess> plugin(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"plugin"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return startProgram(kPeer, all,
                        {{"HOME", installed_.container()}, {"HV_SYSTEM_VERSION", GetParam()}});
  }

  // hvpeer as the meeting client.
  std::unique_ptr<CapturedProcess> client(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"client"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return startProgram(kPeer, all, {{"HOME", installed_.home}});
  }

  PrivateBus bus_;
  Installation installed_;
  std::unique_ptr<CapturedProcess> agent_;
};

TEST_P(PluginSideTest, MessageFromThePluginReachesTheMeetingClient) {
  auto watcher = client(
      {"watch", "HalvoOutlookPluginToHalvoVideoClient", "--count", "1", "--wait", "20", "--ready"});
  ASSERT_EQ(watcher->nextLine(), R"({"ready":true})");

  EXPECT_EQ(plugin({"send", "7", R"({"a":[1,"b"]})"})->exitCode(), 0);
  EXPECT_EQ(watcher->nextLine(), R"({"name":"HalvoOutlookPluginToHalvoVideoClient",)"
                                 R"("userInfo":{"actionId":"7","content":{"a":[1,"b"]}}})");
  EXPECT_EQ(watcher->exitCode(), 0);
}

TEST_P(PluginSideTest, ReplyOfTheMeetingClientReachesThePlugin) {
  auto listener = plugin({"listen", "--count", "1", "--wait", "20", "--ready"});
  ASSERT_EQ(listener->nextLine(), R"({"ready":true})");

  EXPECT_EQ(client({"post", "HalvoVideoClientToHalvoOutlookPlugin",
                    R"({"actionId":"5","content":{"text":"hi"}})"})
                ->exitCode(),
            0);
  const std::string name = socketMode() ? "NotiHandleSocket_GetRequestDone_OLPlugin"
                                        : "HalvoVideoClientToHalvoOutlookPlugin";
  EXPECT_EQ(listener->nextLine(),
            R"({"name":")" + name + R"(","userInfo":{"actionId":"5","content":{"text":"hi"}}})");
  EXPECT_EQ(listener->exitCode(), 0);
}

// The agent observes the request once its start-up is done; until then a
// request goes unheard, so it is repeated a few times.
TEST_P(PluginSideTest, VersionRequestIsAnsweredWithCode200) {
  const std::string name = socketMode() ? "NotiHandleSocket_GetRequestDone_OLPluginAgent"
                                        : "hOutlookPluginAgentToHOutlookPlugin";
  std::optional<std::string> answer;
  for (int attempt = 0; attempt < 10 && !answer; ++attempt)
    answer =
        plugin({"request", "HalvoOutlookPlugin.GetClientVersion", "--count", "1", "--wait", "1"})
            ->nextLine();
  EXPECT_EQ(answer, R"({"name":")" + name + R"(","userInfo":{"actionId":"200","content":""}})");
}

INSTANTIATE_TEST_SUITE_P(Modes, PluginSideTest, ::testing::Values("10.14.6", "10.15.7"));

TEST(PeerCommandLineTest, UsageErrorsAndAMissingBusHaveTheirOwnStatus) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{"plugin", "send"}, 2},
      {{"plugin", "send", "x"}, 2},
      {{"plugin", "send", "4294967296"}, 2},
      {{"plugin", "send", "7", "{bad"}, 2},
      {{"client", "post", "N", "[1]"}, 2},
      {{"client", "watch", "N", "--count", "0"}, 2},
      {{"client", "watch", "N", "--wait"}, 2},
      {{"client", "post", "N", "--ready"}, 2},
      {{"server", "start"}, 2},
      {{"client", "post", "N"}, 1},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    CapturedProcess peer(kPeer, c.arguments,
                         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hvpeer-test-bus"}},
                         CapturedProcess::Streams::OutputOnly);
    ASSERT_GT(peer.pid(), 0);
    EXPECT_EQ(peer.exitCode(), c.status);
  }
}

}  // namespace
}  // namespace hv::test
