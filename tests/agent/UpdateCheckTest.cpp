// Update checks: configuration, the one-day rule, ending a running launcher,
// the signature test and the command that runs the launcher.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AgentFixture.h"
#include "ipc/ChannelNames.h"

namespace hv::test {
namespace {

// Both preference files sit under the fixture's root(). The Configuration cases show that either
// file saying HAutoUpdate is off disables the checks.
constexpr const char* kClientConfig = "/Library/Preferences/halvo.config.plist";
constexpr const char* kPluginConfig = "/Library/Preferences/halvo.outlookplugin.config.plist";

// Places valueXML as the value of the HAutoUpdate key in an otherwise empty XML property-list
// dictionary, so each case varies only the value's type and text.
std::string plistWithAutoUpdate(const std::string& valueXML) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>HAutoUpdate</key>" +
         valueXML + "</dict></plist>\n";
}

class UpdateCheckTest : public AgentFixture {
 protected:
  void writeConfig(const char* path, const std::string& contents) {
    FakePlatform::writeFile(root() + path, contents);
  }

  // Outlook runs, is loaded, then quits: the update check follows.
  void outlookQuits() {
    // The same pid 100 goes to both calls, so the termination refers to the instance just
    // launched.
    platform.workspace.launch(kOutlook, 100);
    platform.workspace.terminate(100);
  }

  // Posts code on the client-to-agent channel with an empty content entry. In these tests "1"
  // forces a check and "2" asks for the daily one.
  void clientAsks(const char* code) {
    platform.distributedCenter.postNotification(
        kClientToAgent, Value(Dictionary{{kActionIdKey, code}, {kContentKey, ""}}));
  }
};

TEST_F(UpdateCheckTest, OutlookQuitEndsTheLauncherVerifiesAndRunsTheCheck) {
  platform.workspace.addRunning(std::string(kLauncherId), 4321);
  startAgent();
  outlookQuits();

  // Expected order: the running launcher is killed by pid through /bin/sh, then codesign checks
  // the launcher bundle, and only then does the launcher run with -checkupdate.
  const auto runs = platform.processes.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].program, "/bin/sh");
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"-c", "kill -9 4321"}));
  EXPECT_EQ(runs[1].program, root() + "/usr/bin/codesign");
  EXPECT_EQ(runs[1].arguments.back(), root() + kLauncherBundlePath);
  EXPECT_EQ(runs[2].arguments,
            (std::vector<std::string>{"-c", quotedLauncher() + " -checkupdate"}));
  // A check started by kOutlook quitting leaves the recorded date at 0.
  // ChecksAfterOutlookQuitsDoNotRestartTheDay relies on this too.
  EXPECT_EQ(delegate->latestUpdateDate(), 0);
}

TEST_F(UpdateCheckTest, TwoRunningLaunchersAreLeftAloneAndTheCheckRunsAllTheSame) {
  platform.workspace.addRunning(std::string(kLauncherId), 4321);
  platform.workspace.addRunning(std::string(kLauncherId), 4322);
  startAgent();
  outlookQuits();
  // rfind at position 0 tests for a prefix, so no shell command may begin with kill when more than
  // one launcher instance is running.
  for (const auto& command : shellCommands())
    EXPECT_EQ(command.rfind("kill", 0), std::string::npos);
  EXPECT_EQ(updateChecksRun(), 1u);
}

TEST_F(UpdateCheckTest, RefusedSignatureRunsNothingButTheLauncherStaysEnded) {
  platform.workspace.addRunning(std::string(kLauncherId), 4321);
  // A nonzero codesign status means the signature is refused.
  setCodeSignStatus(1);
  startAgent();
  outlookQuits();
  // The kill comes before the signature test, so it stands even though the launcher never runs.
  EXPECT_EQ(shellCommands(), std::vector<std::string>{"kill -9 4321"});

  clientAsks("1");
  EXPECT_EQ(updateChecksRun(), 0u);
  // The forced request still records the clock's reading, the fixture's starting value, although
  // nothing ran.
  EXPECT_EQ(delegate->latestUpdateDate(), 1'800'000'000);
}

TEST_F(UpdateCheckTest, TheDateIsRecordedBeforeTheLauncherRuns) {
  startAgent();
  // The fraction is dropped: 1'800'000'123.75 is stored as 1'800'000'123.
  platform.clock.set(1'800'000'123.75);
  std::int64_t dateWhileRunning = -1;
  // The handler is called while each process runs, so it sees the date as stored at that moment. A
  // date written only after the run would leave -1 or the old value here.
  platform.processes.setOutputHandler([&](const FakeProcessRunner::Run&) {
    dateWhileRunning = delegate->latestUpdateDate();
    return std::string();
  });
  clientAsks("1");
  EXPECT_EQ(dateWhileRunning, 1'800'000'123);
}

TEST_F(UpdateCheckTest, Configuration) {
  struct Case {
    const char* name;
    std::optional<std::string> clientConfig;
    std::optional<std::string> pluginConfig;
    std::optional<Value> mainInfo;
    bool disabled;
  };
  const auto autoUpdate = plistWithAutoUpdate;
  // Disabled is expected when either file's HAutoUpdate reads as off (false, NO, 0, 0.0) or the
  // bundle info has HalvoHasAbilityToUpdateVersion false. A date, an array, a missing key, a
  // non-dictionary top level or an unreadable file cannot say off, so updates stay on.
  const Case cases[] = {
      {"nothing configured", std::nullopt, std::nullopt, std::nullopt, false},
      {"client file: false", autoUpdate("<false/>"), std::nullopt, std::nullopt, true},
      {"plug-in file: false", std::nullopt, autoUpdate("<false/>"), std::nullopt, true},
      {"both true", autoUpdate("<true/>"), autoUpdate("<true/>"), std::nullopt, false},
      {"text YES", autoUpdate("<string>YES</string>"), std::nullopt, std::nullopt, false},
      {"text NO", autoUpdate("<string>NO</string>"), std::nullopt, std::nullopt, true},
      {"number 1", std::nullopt, autoUpdate("<integer>1</integer>"), std::nullopt, false},
      {"number 0", std::nullopt, autoUpdate("<integer>0</integer>"), std::nullopt, true},
      {"real 0.0", autoUpdate("<real>0.0</real>"), std::nullopt, std::nullopt, true},
      {"real 0.25", autoUpdate("<real>0.25</real>"), std::nullopt, std::nullopt, false},
      {"date: cannot say off", autoUpdate("<date>2020-01-01T00:00:00Z</date>"), std::nullopt,
       std::nullopt, false},
      {"array: cannot say off", autoUpdate("<array><false/></array>"), std::nullopt, std::nullopt,
       false},
      {"no key", "<plist version=\"1.0\"><dict><key>Other</key><false/></dict></plist>",
       std::nullopt, std::nullopt, false},
      {"top level is an array", "<plist version=\"1.0\"><array><false/></array></plist>",
       std::nullopt, std::nullopt, false},
      {"unreadable file", "not a property list", std::nullopt, std::nullopt, false},
      {"bundle updates itself (false)", std::nullopt, std::nullopt,
       Value(Dictionary{{"HalvoHasAbilityToUpdateVersion", false}}), true},
      {"bundle info without the key", std::nullopt, std::nullopt,
       Value(Dictionary{{"CFBundleVersion", "1.0"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate harness per case keeps one case's files and agent state out of the next.
    AgentHarness fresh;
    if (c.clientConfig) FakePlatform::writeFile(fresh.root() + kClientConfig, *c.clientConfig);
    if (c.pluginConfig) FakePlatform::writeFile(fresh.root() + kPluginConfig, *c.pluginConfig);
    fresh.platform.bundles.setMainBundle("/agent.app", c.mainInfo);
    fresh.startAgent();
    EXPECT_EQ(fresh.delegate->disablePluginAutoUpdate(), c.disabled);

    // Neither Outlook's termination nor a client request runs a check when
    // disabled, and the client's date is then left alone.
    fresh.platform.workspace.launch(kOutlook, 100);
    fresh.platform.workspace.terminate(100);
    fresh.platform.distributedCenter.postNotification(kClientToAgent,
                                                      Value(Dictionary{{kActionIdKey, "1"}}));
    // When enabled there are two checks, one for the quit and one for the forced "1" request, and
    // the date then holds the clock's reading.
    EXPECT_EQ(fresh.updateChecksRun(), c.disabled ? 0u : 2u);
    EXPECT_EQ(fresh.delegate->latestUpdateDate(), c.disabled ? 0 : 1'800'000'000);
    EXPECT_EQ(fresh.platform.processes.runs().empty(), c.disabled);
  }
}

TEST_F(UpdateCheckTest, TextTruthFollowsTheBoolValueRules) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // Leading spaces, tabs, no-break and ideographic spaces are skipped, but a newline is not. An
  // optional sign and zeros may follow, and the text is true when the next character is Y, y, T, t
  // or a digit 1-9. So "\t-0y" is true, while "0x1", "+-1" and "  0  1" stop on another character
  // and read false.
  const Case cases[] = {
      {"YES", true},  {"yes", true},      {"true", true},    {"T", true},       {"1", true},
      {"9", true},    {"  +00012", true}, {"\t-0y", true},   {"\u00A0Y", true}, {"\u3000t", true},
      {"NO", false},  {"no", false},      {"false", false},  {"0", false},      {"000", false},
      {"", false},    {"   ", false},     {"\nY", false},    {"0x1", false},    {"+-1", false},
      {"Oui", false}, {"-", false},       {"  0  1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AgentHarness fresh;
    FakePlatform::writeFile(fresh.root() + kPluginConfig,
                            plistWithAutoUpdate(std::string("<string>") + c.text + "</string>"));
    fresh.startAgent();
    EXPECT_EQ(fresh.delegate->outlookPluginSupportAutoUpdate(), c.enabled);
    // Only the plug-in file is written, so the client side keeps its default of enabled.
    EXPECT_TRUE(fresh.delegate->clientSupportAutoUpdate());
  }
}

TEST_F(UpdateCheckTest, DailyRequestsRunOnceADay) {
  startAgent();
  const double t0 = 1'800'000'000.0;
  struct Step {
    double secondsAfterFirst;
    const char* code;
    std::size_t checksSoFar;
  };
  // checksSoFar is the running total. 172'800 is a day after the run at 86'400 but only 86'395 s
  // after the forced one at 86'405, so the next daily run waits until 172'805.
  const Step steps[] = {
      {0, "2", 1},            // the first daily request after start-up runs
      {3600, "2", 1},         // within the day: nothing
      {86399.9, "2", 1},      // 86399 whole seconds: nothing
      {86400.0, "2", 2},      // a full day: runs, and restarts the day
      {86400.0 + 5, "1", 3},  // forced: always, restarting the day again
      {172'800.0, "2", 3},    // a day after the first run but not after the forced one
      {172'805.0, "2", 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.secondsAfterFirst);
    platform.clock.set(t0 + step.secondsAfterFirst);
    clientAsks(step.code);
    EXPECT_EQ(updateChecksRun(), step.checksSoFar);
  }
}

TEST_F(UpdateCheckTest, ChecksAfterOutlookQuitsDoNotRestartTheDay) {
  startAgent();
  clientAsks("1");
  platform.clock.advance(3600);
  outlookQuits();
  // The two checks are the forced request and the one after the quit. The date stays at the forced
  // request's time, so a daily request one day after it still runs.
  EXPECT_EQ(updateChecksRun(), 2u);
  EXPECT_EQ(delegate->latestUpdateDate(), 1'800'000'000);
  platform.clock.set(1'800'000'000.0 + 86400);
  clientAsks("2");
  EXPECT_EQ(updateChecksRun(), 3u);
}

TEST_F(UpdateCheckTest, AClockSetBackHoldsDailyRequestsButNotForcedOnes) {
  startAgent();
  clientAsks("2");
  // Ten seconds before the last check the elapsed time is negative, which pastOneDay does not
  // count as a day.
  platform.clock.set(1'800'000'000.0 - 10);
  EXPECT_FALSE(delegate->pastOneDay());
  clientAsks("2");
  EXPECT_EQ(updateChecksRun(), 1u);
  clientAsks("1");
  EXPECT_EQ(updateChecksRun(), 2u);
  // The forced check records the earlier clock reading, moving the stored date back.
  EXPECT_EQ(delegate->latestUpdateDate(), 1'800'000'000 - 10);
}

// Runs `command` with /bin/sh as the agent's command runner would, and
// answers what the launcher stand-in recorded.
std::string runForReal(const std::string& command, const std::string& record) {
  // Removed first so that a record left by an earlier command cannot pass for this one's.
  std::filesystem::remove(record);
  const int status = std::system(command.c_str());
  // WIFEXITED and WEXITSTATUS decode the status std::system returns. Anything but a normal exit
  // with 0 fails, naming the command.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(UpdateCheckTest, LauncherCommandsRunTheLauncherWhateverTheSystemRootHolds) {
  // The root holds quotes, variable and command substitutions, separators and glob characters. A
  // command built without proper quoting would split, expand or execute part of it.
  const std::string weirdRoot =
      root() + "/sys root \"dq\" 'sq' $HOME ${X} `echo hi` $(id) ; \\ & | * ? ! # ~ end";
  const std::string record = platform.home() + "/launcher.record";
  const std::string executable = weirdRoot + kLauncherBundlePath + "/Contents/MacOS/PluginLauncher";
  FakePlatform::writeFile(executable,
                          "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > '" + record + "'\n");
  std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
  // Paths are replaced before startAgent so the agent builds its commands from the odd root.
  currentPlatform().paths = SystemPaths(weirdRoot, platform.home());
  startAgent();

  delegate->runCheckForUpdate();
  platform.distributedCenter.postNotification(kOpenAboutDialogRequest, std::nullopt);
  const auto commands = shellCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(runForReal(commands[0], record), executable + "|-checkupdate");
  // The about-dialog request runs the launcher with no arguments, hence nothing after the bar.
  EXPECT_EQ(runForReal(commands[1], record), executable + "|");
  // The signing tool gets the bundle path as one argument, unchanged.
  for (const auto& run : platform.processes.runs()) {
    // Every other recorded run is the signing tool's.
    if (run.program == "/bin/sh") continue;
    EXPECT_EQ(run.arguments.back(), weirdRoot + kLauncherBundlePath);
  }
}

}  // namespace
}  // namespace hv::test
