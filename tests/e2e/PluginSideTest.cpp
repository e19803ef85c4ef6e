// The plug-in's side against the real agent on a private session bus, in
// both transport modes: hvpeer plays the plug-in (through the channel API)
// and the meeting client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/PrivateBus.h"

extern char** environ;

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPeer = std::string(HV_BINARY_DIR) + "/hvpeer";
const std::string kAgent = std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent";

// A program of the test with its standard output on a pipe that the test
// reads line by line; standard error stays the test's. Killed and reaped
// when dropped.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!environment.contains(text.substr(0, text.find('=')))) env.push_back(text);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    for (auto& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line of output, without its line break; none at the end of the
  // output or after `limit`.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd entry{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[4096];
      const ssize_t count = ::read(output_, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(count));
    }
  }

  // The exit status once the program has ended, within `limit`; none when it
  // did not end normally in time.
  std::optional<int> exitStatus(std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// A home folder with Outlook's container, an empty system root, and the
// agent running on them in the mode of the system version under test.
class PluginSideTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!bus_.ok()) {
      GTEST_SKIP() << "dbus-daemon is not available: no private session bus";
    }
    std::string pattern = (fs::temp_directory_path() / "hvplugin-e2e.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    home_ = scratch_ + "/home";
    dataFolder_ = home_ + "/Library/Containers/com.microsoft.Outlook/Data";
    fs::create_directories(dataFolder_);
    fs::create_directories(scratch_ + "/root");
    agent_ = std::make_unique<Program>(
        kAgent, std::vector<std::string>{},
        std::map<std::string, std::string>{{"HOME", home_},
                                           {"HV_SYSTEM_ROOT", scratch_ + "/root"},
                                           {"HV_SYSTEM_VERSION", GetParam()}});
    ASSERT_TRUE(agent_->started());
    if (socketMode()) {
      ASSERT_TRUE(agentIsListening()) << "the agent's socket did not appear";
    }
  }

  void TearDown() override {
    agent_.reset();
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }

  bool socketMode() const { return std::string(GetParam()) >= "10.15"; }

  bool agentIsListening() {
    const auto deadline = Clock::now() + 10s;
    while (!fs::is_socket(dataFolder_ + "/s.hop")) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // hvpeer as the plug-in: inside the container, in the mode under test.
  std::unique_ptr<Program> plugin(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"plugin"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<Program>(kPeer, all,
                                     std::map<std::string, std::string>{
                                         {"HOME", dataFolder_}, {"HV_SYSTEM_VERSION", GetParam()}});
  }

  // hvpeer as the meeting client.
  std::unique_ptr<Program> client(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"client"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<Program>(kPeer, all,
                                     std::map<std::string, std::string>{{"HOME", home_}});
  }

  PrivateBus bus_;
  std::string scratch_, home_, dataFolder_;
  std::unique_ptr<Program> agent_;
};

TEST_P(PluginSideTest, MessageFromThePluginReachesTheMeetingClient) {
  auto watcher = client(
      {"watch", "HalvoOutlookPluginToHalvoVideoClient", "--count", "1", "--wait", "20", "--ready"});
  ASSERT_EQ(watcher->nextLine(), R"({"ready":true})");

  EXPECT_EQ(plugin({"send", "7", R"({"a":[1,"b"]})"})->exitStatus(), 0);
  EXPECT_EQ(watcher->nextLine(), R"({"name":"HalvoOutlookPluginToHalvoVideoClient",)"
                                 R"("userInfo":{"actionId":"7","content":{"a":[1,"b"]}}})");
  EXPECT_EQ(watcher->exitStatus(), 0);
}

TEST_P(PluginSideTest, ReplyOfTheMeetingClientReachesThePlugin) {
  auto listener = plugin({"listen", "--count", "1", "--wait", "20", "--ready"});
  ASSERT_EQ(listener->nextLine(), R"({"ready":true})");

  EXPECT_EQ(client({"post", "HalvoVideoClientToHalvoOutlookPlugin",
                    R"({"actionId":"5","content":{"text":"hi"}})"})
                ->exitStatus(),
            0);
  const std::string name = socketMode() ? "NotiHandleSocket_GetRequestDone_OLPlugin"
                                        : "HalvoVideoClientToHalvoOutlookPlugin";
  EXPECT_EQ(listener->nextLine(),
            R"({"name":")" + name + R"(","userInfo":{"actionId":"5","content":{"text":"hi"}}})");
  EXPECT_EQ(listener->exitStatus(), 0);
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
    Program peer(kPeer, c.arguments,
                 {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hvpeer-test-bus"}});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.exitStatus(), c.status);
  }
}

}  // namespace
}  // namespace hv::test
