// The real agent on a private session bus: it loads the plug-in into a
// stand-in Outlook once per Outlook run, and runs the launcher's update check
// when Outlook quits, as configuration and the signature test allow.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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
#include "support/PrivateBus.h"
#include "support/TextFiles.h"
#include "support/Waiting.h"

extern char** environ;

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::string> kFourEvents = {"pid ascr gdut", "pid hvsa load", "name aevt targ",
                                              "name hvsa load"};

// A child process of the test; ended with SIGTERM (SIGKILL after 5 s) and
// reaped when dropped.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      bool replaced = false;
      for (const auto& [name, value] : environment) replaced |= text.rfind(name + "=", 0) == 0;
      if (!replaced) env.push_back(text);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    for (auto& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
  }
  ~Child() { end(SIGTERM); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends `signal` and answers the wait status (0 when not running).
  int end(int signal) {
    if (pid_ <= 0) return 0;
    ::kill(pid_, signal);
    if (std::optional<int> status = waitForExit(5s)) return *status;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // The wait status once it has ended by itself, within `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return std::nullopt;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

std::string infoPlist(const std::string& identifier, const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string><key>CFBundleExecutable</key><string>" + executable +
         "</string></dict></plist>\n";
}

// A throwaway home folder and system root (its name holds blanks, quotes, $
// and ;) with a stand-in Outlook, launcher and code-signing tool.
class Installation {
 public:
  Installation() {
    std::string pattern = (fs::temp_directory_path() / "hvagent-e2e.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    scratch = pattern;
    home = scratch + "/home";
    root = scratch + "/sys root \"dq\" 'sq' $HOME;x";
    fs::create_directories(home);
    const std::string outlookBundle = root + "/Applications/Microsoft Outlook.app";
    writeFile(outlookBundle + "/Contents/Info.plist",
              infoPlist("com.microsoft.Outlook", "Microsoft Outlook"));
    outlookExecutable = outlookBundle + "/Contents/MacOS/Microsoft Outlook";
    launcherBundle = root + "/Applications/HalvoOutlookPlugin/PluginLauncher.app";
    writeFile(launcherBundle + "/Contents/Info.plist",
              infoPlist("halvo.olpluginlauncher", "PluginLauncher"));
    launcherExecutable = launcherBundle + "/Contents/MacOS/PluginLauncher";
    fs::create_directories(fs::path(outlookExecutable).parent_path());
    fs::create_directories(fs::path(launcherExecutable).parent_path());
    fs::copy_file(std::string(HV_PEERS_DIR) + "/launcher_standin", launcherExecutable);
    setCodeSignStatus(0);
  }
  ~Installation() {
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
  }

  // The stand-in codesign records its arguments, one a line, and exits with
  // `status`.
  void setCodeSignStatus(int status) {
    const std::string tool = root + "/usr/bin/codesign";
    writeFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\nexit " +
                        std::to_string(status) + "\n");
    fs::permissions(tool, fs::perms::owner_all);
  }

  void writeConfiguration(const std::string& file, const std::string& autoUpdate) {
    writeFile(
        root + "/Library/Preferences/" + file,
        "<plist version=\"1.0\"><dict><key>HAutoUpdate</key>" + autoUpdate + "</dict></plist>\n");
  }

  std::unique_ptr<Child> startAgent(const std::string& systemVersion = "10.15.7") {
    return std::make_unique<Child>(
        std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent",
        std::vector<std::string>{},
        std::vector<std::pair<std::string, std::string>>{
            {"HOME", home}, {"HV_SYSTEM_ROOT", root}, {"HV_SYSTEM_VERSION", systemVersion}});
  }

  // Starts a stand-in Outlook that records into `record` and waits until it
  // is Outlook (owns its bus name and runs from the bundle).
  std::unique_ptr<Child> startOutlook(const std::string& record) {
    const std::string staging = scratch + "/outlook_standin";
    fs::copy_file(std::string(HV_PEERS_DIR) + "/outlook_standin", staging,
                  fs::copy_options::overwrite_existing);
    auto outlook =
        std::make_unique<Child>(staging, std::vector<std::string>{record, outlookExecutable});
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
  std::unique_ptr<Child> startSlowOutlook(const std::string& record,
                                          std::chrono::milliseconds registerAfter,
                                          bool exitBeforeRegistering = false) {
    const std::string staging = scratch + "/outlook_standin";
    fs::copy_file(std::string(HV_PEERS_DIR) + "/outlook_standin", staging,
                  fs::copy_options::overwrite_existing);
    std::vector<std::string> arguments{record, outlookExecutable,
                                       "--register-after=" + std::to_string(registerAfter.count())};
    if (exitBeforeRegistering) arguments.push_back("--exit-before-registering");
    auto outlook = std::make_unique<Child>(staging, arguments);
    EXPECT_TRUE(outlook->started());
    return outlook;
  }

  // Starts a launcher that stays until it is killed.
  std::unique_ptr<Child> startLauncher() {
    auto launcher = std::make_unique<Child>(launcherExecutable, std::vector<std::string>{});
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
    return linesOf(root + "/usr/bin/codesign.args");
  }

  std::string scratch, home, root, outlookExecutable, launcherBundle, launcherExecutable;
};

// Posts a distributed notification from outside the agent, as the meeting
// client does. `userInfo`: GVariant text of an a{sv}.
bool post(const std::string& name, const std::string& userInfo) {
  std::vector<std::string> command{"gdbus",
                                   "emit",
                                   "--session",
                                   "--object-path",
                                   "/org/halvo/DistributedNotificationCenter",
                                   "--signal",
                                   "org.halvo.DistributedNotificationCenter.Notification",
                                   "'" + name + "'",
                                   "true",
                                   userInfo};
  std::vector<char*> argv;
  for (auto& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class AgentLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon is not available: no private session bus";
  }
  PrivateBus bus_;
};

TEST_F(AgentLoadTest, OutlookGetsTheLoadEventsOncePerRun) {
  Installation installed;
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
  Installation installed;
  const std::string socket =
      installed.home + "/Library/Containers/com.microsoft.Outlook/Data/s.hop";
  fs::create_directories(fs::path(socket).parent_path());
  const std::string record = installed.scratch + "/run";
  auto outlook = installed.startOutlook(record);
  auto first = installed.startAgent();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the first agent did not listen";
  struct stat listening {};
  ASSERT_EQ(::stat(socket.c_str(), &listening), 0);

  CapturedProcess second(std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent",
                         {},
                         {{"HOME", installed.home},
                          {"HV_SYSTEM_ROOT", installed.root},
                          {"HV_SYSTEM_VERSION", "10.15.7"}});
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
    Installation installed;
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
                                       installed.launcherBundle}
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
  Installation installed;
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
    ASSERT_TRUE(post(kClientToAgent, "{'actionId': <'1'>}"));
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
  Installation installed;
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
