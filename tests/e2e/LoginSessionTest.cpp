// The real agent on a private session bus where a real login session trips
// it up: Outlook's container made only after the agent started, the agent
// out of descriptors while plug-ins connect, another program holding the
// agent's name. What it does, and what `hvhelper status` and its standard
// error tell an administrator meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturedProcess.h"
#include "support/Installation.h"
#include "support/PluginSocket.h"
#include "support/PrivateBus.h"
#include "support/Waiting.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

const std::string kHelper = std::string(HV_BINARY_DIR) + "/hvhelper";
const std::string kSquatter = std::string(HV_PEERS_DIR) + "/name_squatter";
constexpr const char* kMessage = R"({"actionId":"9","content":"x"})";

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The lowest descriptor number that process `pid` has free. The least of a
// few looks, since a descriptor open for a moment (a read of /proc) only
// makes one look higher.
int lowestFreeDescriptor(pid_t pid) {
  int lowest = INT_MAX;
  for (int look = 0; look < 5; ++look) {
    std::set<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
      open.insert(std::stoi(entry.path().filename().string()));
    int free = 0;
    while (open.contains(free)) ++free;
    lowest = std::min(lowest, free);
    std::this_thread::sleep_for(20ms);
  }
  return lowest;
}

// The "Max open files" line of process `pid`'s limits: soft and hard.
std::string descriptorLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.rfind("Max open files", 0) == 0) return line;
  return "";
}

// Sets the soft descriptor limit of process `pid` with prlimit(1); YES when
// it did.
bool setSoftDescriptorLimit(pid_t pid, const std::string& limit) {
  CapturedProcess prlimit("prlimit", {"--pid", std::to_string(pid), "--nofile=" + limit + ":"});
  return prlimit.exitCode(10s) == 0;
}

class LoginSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    environment_ = installed_.agentEnvironment("10.15.7");
  }

  std::string container() const { return installed_.container(); }
  std::string socketPath() const { return installed_.socketPath(); }

  std::unique_ptr<CapturedProcess> startAgent() {
    return std::make_unique<CapturedProcess>(Installation::agentExecutable(),
                                             std::vector<std::string>{}, environment_);
  }

  // hvhelper status --json, parsed; discarded when it did not answer.
  nlohmann::json status() {
    CapturedProcess helper(kHelper, {"status", "--json"}, environment_);
    const std::optional<int> exit = helper.waitForExit(20s);
    if (!exit || !WIFEXITED(*exit) || WEXITSTATUS(*exit) != 0) return nlohmann::json();
    return nlohmann::json::parse(helper.output(), nullptr, false);
  }

  // Asks until `done` holds for the status; the last status read.
  nlohmann::json statusOnce(const std::function<bool(const nlohmann::json&)>& done,
                            std::chrono::milliseconds limit = 10s) {
    nlohmann::json shown;
    waitUntil(
        [&] {
          shown = status();
          return shown.is_object() && done(shown);
        },
        limit);
    return shown;
  }

  PrivateBus bus_;
  Installation installed_;
  std::map<std::string, std::string> environment_;
};

TEST_F(LoginSessionTest, AContainerMadeTwoSecondsAfterStartIsServedAtOnce) {
  const SteadyClock::time_point started = SteadyClock::now();
  auto agent = startAgent();
  nlohmann::json shown = statusOnce(
      [](const nlohmann::json& s) { return s["SocketState"] == "waiting-for-container"; });
  EXPECT_EQ(shown["SocketState"], "waiting-for-container") << shown.dump(2);
  EXPECT_EQ(shown["Mode"], "socket");
  EXPECT_FALSE(fs::exists(installed_.home + "/Library")) << "the agent made Outlook's folders";
  // It raised its soft descriptor limit to the hard one at start.
  std::istringstream limits(descriptorLimits(agent->pid()).substr(std::strlen("Max open files")));
  std::string soft, hard;
  limits >> soft >> hard;
  EXPECT_FALSE(soft.empty());
  EXPECT_EQ(soft, hard);

  // Outlook's first run makes its container, every level at once.
  std::this_thread::sleep_until(started + 2s);
  fs::create_directories(container());
  const SteadyClock::time_point made = SteadyClock::now();
  waitUntil([&] { return fs::exists(socketPath()); }, 5s, 1ms);
  const auto bound =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - made);
  ASSERT_TRUE(fs::exists(socketPath()));
  std::printf("bound %lld ms after the container was made\n",
              static_cast<long long>(bound.count()));
  // Within 100 ms on an idle machine; the bound here leaves room for a
  // loaded one, and is far below any polling interval.
  EXPECT_LT(bound, 1s);

  const int plugin = connectPlugin(socketPath());
  ASSERT_GE(plugin, 0);
  ASSERT_EQ(::write(plugin, kMessage, std::strlen(kMessage)),
            static_cast<ssize_t>(std::strlen(kMessage)));
  shown = statusOnce([](const nlohmann::json& s) {
    return s["MessagesFromPlugin"] == 1 && s["SocketState"] == "serving";
  });
  EXPECT_EQ(shown["MessagesFromPlugin"], 1) << shown.dump(2);
  EXPECT_EQ(shown["SocketState"], "serving");
  ::close(plugin);

  // A clean exit takes its socket file with it, and says nothing.
  agent->signal(SIGTERM);
  const std::optional<int> exit = agent->waitForExit(10s);
  ASSERT_TRUE(exit && WIFEXITED(*exit));
  EXPECT_EQ(WEXITSTATUS(*exit), 0);
  EXPECT_FALSE(fs::exists(socketPath()));
  EXPECT_TRUE(fs::exists(container()));
  EXPECT_EQ(agent->output(), "");
}

TEST_F(LoginSessionTest, AcceptsThatFailForWantOfDescriptorsWorkAgainOnceTheLimitIsRaised) {
  fs::create_directories(container());
  auto agent = startAgent();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(socketPath()); }));
  ASSERT_EQ(statusOnce([](const nlohmann::json& s) {
              return s["SocketState"] == "serving";
            })["SocketState"],
            "serving");

  // No descriptor left for the agent: the plug-ins wait in the backlog.
  ASSERT_TRUE(
      setSoftDescriptorLimit(agent->pid(), std::to_string(lowestFreeDescriptor(agent->pid()))));
  std::vector<int> plugins;
  for (int n = 0; n < 3; ++n) {
    plugins.push_back(connectPlugin(socketPath()));
    ASSERT_GE(plugins.back(), 0);
  }
  ASSERT_EQ(::write(plugins[0], kMessage, std::strlen(kMessage)),
            static_cast<ssize_t>(std::strlen(kMessage)));
  const std::string retrying = "retrying: accept on " + socketPath() + ": Too many open files";
  nlohmann::json shown =
      statusOnce([&](const nlohmann::json& s) { return s["SocketState"] == retrying; });
  EXPECT_EQ(shown["SocketState"], retrying) << shown.dump(2);
  EXPECT_EQ(shown["PluginConnected"], false);
  // Several tries (0.1, 0.3, 0.7, 1.5, 3.1 s), one line.
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(agent->waitForOutput("Too many open files", 1s)) << agent->output();
  EXPECT_EQ(countOf(agent->output(), "\n"), 1u) << agent->output();

  // The cause goes: the waiting plug-in is served within the pause.
  ASSERT_TRUE(setSoftDescriptorLimit(agent->pid(), "1024"));
  shown = statusOnce([](const nlohmann::json& s) {
    return s["SocketState"] == "serving" && s["MessagesFromPlugin"] == 1;
  });
  EXPECT_EQ(shown["SocketState"], "serving") << shown.dump(2);
  EXPECT_EQ(shown["MessagesFromPlugin"], 1);
  EXPECT_TRUE(agent->waitForOutput("hSocketServerImpl: serving again after ", 5s))
      << agent->output();
  EXPECT_EQ(countOf(agent->output(), "Too many open files"), 1u) << agent->output();
  for (const int plugin : plugins) ::close(plugin);
}

TEST_F(LoginSessionTest, AProgramSquattingOnTheNameIsNamedByTheAgentAndByHvhelper) {
  // A command line of its own choosing, with a line break in it, is shown
  // on one line, the break as '?'.
  const std::string disguised = installed_.scratch + "/squatter\nhOutlookPluginAgent: all is well";
  const std::string shownCommand =
      installed_.scratch + "/squatter?hOutlookPluginAgent: all is well";
  fs::create_symlink(kSquatter, disguised);
  CapturedProcess squatter(disguised, {}, environment_);
  ASSERT_TRUE(squatter.waitForOutput("holding\n", 10s)) << squatter.output();

  auto agent = startAgent();
  const std::optional<int> exit = agent->waitForExit(10s);
  ASSERT_TRUE(exit && WIFEXITED(*exit)) << agent->output();
  EXPECT_EQ(WEXITSTATUS(*exit), 3);
  EXPECT_EQ(agent->output(),
            "hOutlookPluginAgent: org.halvo.OutlookPluginAgent is held by process " +
                std::to_string(squatter.pid()) + " (" + shownCommand +
                "), which does not answer as an agent (no Version on "
                "/org/halvo/OutlookPluginAgent); exiting\n");
  EXPECT_FALSE(fs::exists(installed_.home + "/Library"));

  CapturedProcess helper(kHelper, {"status"}, environment_);
  const std::optional<int> helperExit = helper.waitForExit(20s);
  ASSERT_TRUE(helperExit && WIFEXITED(*helperExit));
  EXPECT_EQ(WEXITSTATUS(*helperExit), 3);
  EXPECT_NE(helper.output().find("org.halvo.OutlookPluginAgent is held by process " +
                                 std::to_string(squatter.pid()) + " (" + shownCommand + ")"),
            std::string::npos)
      << helper.output();
}

}  // namespace
}  // namespace hv::test
