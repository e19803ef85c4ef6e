// The real agent on a private session bus: it loads the plug-in into a
// stand-in Outlook once per Outlook run, and runs the launcher's update check
// when Outlook quits, as configuration and the signature test allow.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "ipc/ChannelNames.h"
#include "support/CapturedProcess.h"
#include "support/ChildProcess.h"
#include "support/Installation.h"
#include "support/PostNotification.h"
#include "support/PrivateBus.h"
#include "support/TextFiles.h"
#include "support/Waiting.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::string> kFourEvents = {"pid ascr gdut", "pid hvsa load", "name aevt targ",
                                              "name hvsa load"};

// The test's children here end with SIGTERM (SIGKILL after 5 s) when
// dropped, as a session's end ends them, and stay in the test's process
// group.
ChildProcess::Options gentle(std::map<std::string, std::string> environment = {}) {
  ChildProcess::Options options;
  options.environment = std::move(environment);
  options.ownGroup = false;
  options.endSignal = SIGTERM;
  return options;
}

// A throwaway home folder and system root (its name holds blanks, quotes, $
// and ;) with a stand-in Outlook, launcher and code-signing tool.
class OutlookInstallation : public Installation {
 public:
  OutlookInstallation() : Installation("sys root \"dq\" 'sq' $HOME;x") {
    outlookExecutable = makeOutlookBundle();
    launcherExecutable = makeLauncherBundle();
    copyPeer("launcher_standin", launcherExecutable);
    setCodeSignStatus(0);
  }

  void writeConfiguration(const std::string& file, const std::string& autoUpdate) {
    writeFile(
        root + "/Library/Preferences/" + file,
        "<plist version=\"1.0\"><dict><key>HAutoUpdate</key>" + autoUpdate + "</dict></plist>\n");
  }

  std::unique_ptr<ChildProcess> startAgent(const std::string& systemVersion = "10.15.7") {
    return std::make_unique<ChildProcess>(agentExecutable(), std::vector<std::string>{},
                                          gentle(agentEnvironment(systemVersion)));
  }

  // Starts a stand-in Outlook that records into `record` and waits until it
  // is Outlook (owns its bus name and runs from the bundle).
  std::unique_ptr<ChildProcess> startOutlook(const std::string& record) {
    const std::string staging = stageOutlookStandin();
    auto outlook = std::make_unique<ChildProcess>(
        staging, std::vector<std::string>{record, outlookExecutable}, gentle());
    const bool ready = waitUntil([&] {
      const auto lines = linesOf(record);
      return !lines.empty() && lines[0] == "ready";
    });
    EXPECT_TRUE(ready) << "the stand-in Outlook did not start";
    return outlook;
  }

  // Starts a slow stand-in Outlook that records into `record`: it is Outlook
  // at once but connects to the bus only `registerAfter` later, or exits
  // then without ever connecting. Does not wait for it.
  std::unique_ptr<ChildProcess> startSlowOutlook(const std::string& record,
                                                 std::chrono::milliseconds registerAfter,
                                                 bool exitBeforeRegistering = false) {
    const std::string staging = stageOutlookStandin();
    std::vector<std::string> arguments{record, outlookExecutable,
                                       "--register-after=" + std::to_string(registerAfter.count())};
    if (exitBeforeRegistering) arguments.push_back("--exit-before-registering");
    auto outlook = std::make_unique<ChildProcess>(staging, arguments, gentle());
    EXPECT_TRUE(outlook->started());
    return outlook;
  }

  // Starts a launcher that stays until it is killed.
  std::unique_ptr<ChildProcess> startLauncher() {
    auto launcher =
        std::make_unique<ChildProcess>(launcherExecutable, std::vector<std::string>{}, gentle());
    EXPECT_TRUE(waitUntil([&] { return !launcherRecord().empty(); }));
    return launcher;
  }

  // The events a stand-in Outlook received, once it has received four (or
  // `limit` has passed).
  std::vector<std::string> fourEventsOf(const std::string& record,
                                        std::chrono::milliseconds limit = 5s) {
    const auto events = [&] {
      auto lines = linesOf(record);
      if (!lines.empty()) lines.erase(lines.begin());  // "ready"
      return lines;
    };
    waitUntil([&] { return events().size() >= 4; }, limit);
    return events();
  }

  std::vector<std::string> launcherRecord() const {
    return linesOf(launcherExecutable + ".record");
  }
  std::vector<std::string> codeSignArguments() const {
    return linesOf(Installation::codeSignArguments());
  }

  std::string outlookExecutable, launcherExecutable;
};

class AgentLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon is not available: no private session bus";
  }
  PrivateBus bus_;
};

TEST_F(AgentLoadTest, OutlookGetsTheLoadEventsOncePerRun) {
  OutlookInstallation installed;
  auto first = installed.startOutlook(installed.scratch + "/run1");
  auto agent = installed.startAgent();
  ASSERT_TRUE(agent->started());

  // Running before the agent: found by the scan, all four at one tick.
  EXPECT_EQ(installed.fourEventsOf(installed.scratch + "/run1"), kFourEvents);
  std::this_thread::sleep_for(1500ms);  // three more ticks send nothing more
  EXPECT_EQ(installed.fourEventsOf(installed.scratch + "/run1"), kFourEvents);

  // Quits, and starts again while the agent runs.
  first->end(SIGTERM);
  auto second = installed.startOutlook(installed.scratch + "/run2");
  EXPECT_EQ(installed.fourEventsOf(installed.scratch + "/run2"), kFourEvents);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(installed.fourEventsOf(installed.scratch + "/run2"), kFourEvents);
}

TEST_F(AgentLoadTest, ASecondAgentOfTheUserExitsAtOnceAndTheFirstAloneLoadsThePlugin) {
  OutlookInstallation installed;
  const std::string socket = installed.socketPath();
  installed.makeContainer();
  const std::string record = installed.scratch + "/run";
  auto outlook = installed.startOutlook(record);
  auto first = installed.startAgent();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the first agent did not listen";
  struct stat listening {};
  ASSERT_EQ(::stat(socket.c_str(), &listening), 0);

  CapturedProcess second(Installation::agentExecutable(), {},
                         installed.agentEnvironment("10.15.7"));
  const std::optional<int> status = second.waitForExit(10s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the second agent did not exit";
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  // The line names the program (not its path) and the holder, an agent.
  EXPECT_EQ(second.output(),
            "hOutlookPluginAgent: another agent of this user is running (it holds "
            "org.halvo.OutlookPluginAgent): process " +
                std::to_string(first->pid()) + " (" + std::string(HV_AGENT_BUNDLE_DIR) +
                "/Contents/MacOS/hOutlookPluginAgent), agent version 1.0.0; exiting\n");
  EXPECT_EQ(std::count(second.output().begin(), second.output().end(), '\n'), 1) << second.output();

  // The first agent's socket is where it was, and Outlook got the four
  // events once: three more ticks later still four.
  struct stat after {};
  ASSERT_EQ(::stat(socket.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, listening.st_ino) << "the socket was made again";
  EXPECT_EQ(installed.fourEventsOf(record), kFourEvents);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(installed.fourEventsOf(record), kFourEvents);
  EXPECT_FALSE(first->waitForExit(0ms)) << "the first agent ended";
}

TEST_F(AgentLoadTest, OutlookQuitRunsTheUpdateCheckAsConfigured) {
  struct Case {
    const char* name;
    int codeSignStatus;
    const char* offIn;  // the configuration file that switches updates off, if any
    const char* systemVersion;
    bool launcherKilled, signatureChecked, checkRun;
  };
  const Case cases[] = {
      {"allowed", 0, nullptr, "10.15.7", true, true, true},
      {"allowed, notification mode", 0, nullptr, "10.14.6", true, true, true},
      {"signature refused", 1, nullptr, "10.15.7", true, true, false},
      {"off for the client", 0, "halvo.config.plist", "10.15.7", false, false, false},
      {"off for the plug-in", 0, "halvo.outlookplugin.config.plist", "10.15.7", false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutlookInstallation installed;
    installed.setCodeSignStatus(c.codeSignStatus);
    if (c.offIn) installed.writeConfiguration(c.offIn, "<false/>");
    auto agent = installed.startAgent(c.systemVersion);
    ASSERT_TRUE(agent->started());
    std::this_thread::sleep_for(500ms);  // so that Outlook starts after the agent is up

    // Outlook starts after the agent.
    auto outlook = installed.startOutlook(installed.scratch + "/run1");
    EXPECT_EQ(installed.fourEventsOf(installed.scratch + "/run1"), kFourEvents);
    auto launcher = installed.startLauncher();
    // The workspace notices applications by polling. Outlook lives on for a
    // second, as a real one would, so that its quitting is noticed too.
    std::this_thread::sleep_for(1s);

    outlook->end(SIGTERM);
    if (c.checkRun) {
      EXPECT_TRUE(waitUntil([&] { return installed.launcherRecord().size() >= 2; }));
    }
    // The agent handles Outlook's next launch only after its termination.
    auto again = installed.startOutlook(installed.scratch + "/run2");
    EXPECT_EQ(installed.fourEventsOf(installed.scratch + "/run2"), kFourEvents);

    const std::optional<int> launcherStatus = launcher->waitForExit(c.launcherKilled ? 5s : 0s);
    EXPECT_EQ(launcherStatus.has_value(), c.launcherKilled);
    if (launcherStatus) {
      EXPECT_TRUE(WIFSIGNALED(*launcherStatus) && WTERMSIG(*launcherStatus) == SIGKILL);
    }
    const std::vector<std::string> expectedArguments =
        c.signatureChecked
            ? std::vector<std::string>{"-v", "--verbose=1",
                                       std::string("-R=anchor apple generic and certificate "
                                                   "leaf[subject.OU] = ") +
                                           build::kTeamIdentifier,
                                       installed.launcherBundle()}
            : std::vector<std::string>{};
    EXPECT_EQ(installed.codeSignArguments(), expectedArguments);
    const auto record = installed.launcherRecord();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(std::vector<std::string>(record.begin() + 1, record.end()),
              c.checkRun ? std::vector<std::string>{"checkupdate"} : std::vector<std::string>{});
  }
}

// Real Outlooks take seconds from their start until they are on the bus.
// Stand-ins that register 2.5 s (started before the agent), 0.1 s, 2.5 s
// and 10 s after their start each get the four events once, in order; one
// that exits before registering gets nothing, and the next run is loaded as
// usual. While the 10 s one is waited for, the client's update request is
// served at once.
TEST_F(AgentLoadTest, SlowOutlooksGetTheirFourEventsOncePerRun) {
  OutlookInstallation installed;
  const auto record = [&](const char* run) { return installed.scratch + "/" + run; };

  auto before = installed.startSlowOutlook(record("before"), 2500ms);
  // So that it runs from the bundle when the agent starts: the agent's
  // first scan finds it.
  std::this_thread::sleep_for(300ms);
  auto agent = installed.startAgent();
  ASSERT_TRUE(agent->started());
  EXPECT_EQ(installed.fourEventsOf(record("before"), 10s), kFourEvents);
  before->end(SIGTERM);

  auto quick = installed.startSlowOutlook(record("quick"), 100ms);
  EXPECT_EQ(installed.fourEventsOf(record("quick")), kFourEvents);
  quick->end(SIGTERM);

  auto vanishing = installed.startSlowOutlook(record("vanishing"), 1500ms, true);
  EXPECT_TRUE(vanishing->waitForExit(5s).has_value());
  auto next = installed.startSlowOutlook(record("next"), 2500ms);
  EXPECT_EQ(installed.fourEventsOf(record("next"), 10s), kFourEvents);
  next->end(SIGTERM);

  const auto slowStart = std::chrono::steady_clock::now();
  auto slow = installed.startSlowOutlook(record("slow"), 10s);
  {
    SCOPED_TRACE("another road while the slow Outlook is waited for");
    // By now the agent has found it and its first event waits.
    std::this_thread::sleep_for(1500ms);
    const std::size_t checks = installed.launcherRecord().size();
    ASSERT_TRUE(postNotification(kClientToAgent, "{'actionId': <'1'>}"));
    EXPECT_TRUE(waitUntil([&] { return installed.launcherRecord().size() > checks; }, 3s))
        << "the update request was not served while a load event waited";
    EXPECT_LT(std::chrono::steady_clock::now() - slowStart, 8s);
    EXPECT_TRUE(linesOf(record("slow")).empty()) << "the slow Outlook registered early";
  }
  EXPECT_EQ(installed.fourEventsOf(record("slow"), 15s), kFourEvents);

  // Each run got its four once; the one that never registered got nothing.
  for (const char* run : {"before", "quick", "next", "slow"}) {
    SCOPED_TRACE(run);
    auto lines = linesOf(record(run));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ready");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), kFourEvents);
  }
  EXPECT_TRUE(linesOf(record("vanishing")).empty());
}

TEST_F(AgentLoadTest, SigtermEndsTheAgentAtOnceWhileALoadEventWaits) {
  OutlookInstallation installed;
  auto outlook = installed.startSlowOutlook(installed.scratch + "/run", 60s);
  auto agent = installed.startAgent();
  ASSERT_TRUE(agent->started());
  // The first tick finds Outlook and its first event waits for it.
  std::this_thread::sleep_for(1500ms);

  const auto signalled = std::chrono::steady_clock::now();
  const int status = agent->end(SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace hv::test
