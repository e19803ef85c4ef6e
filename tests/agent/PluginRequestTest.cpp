// The plug-in's requests, the meeting client's action codes and the relay of
// the client's replies.
#include <filesystem>

#include "AgentFixture.h"
#include "PluginConnection.h"
#include "ipc/ChannelNames.h"

namespace hv::test {
namespace {

// Joined under the fake system root, this path gives both the Info.plist and the executable.
constexpr const char* kClientBundle = "/Applications/HalvoDesk.app";

// Lays out the meeting client's bundle under the system root.
void installClient(const std::string& root, const std::string& version) {
  // The plist gives the bundle identifier halvo.xos and the version the agent reports.
  FakePlatform::writeFile(root + kClientBundle + "/Contents/Info.plist",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>halvo.xos</string>"
                          "<key>CFBundleVersion</key><string>" +
                              version + "</string></dict></plist>\n");
  // An empty executable gives the agent a path to launch.
  FakePlatform::writeFile(root + kClientBundle + "/Contents/MacOS/HalvoDesk", "");
}

class PluginRequestTest : public AgentFixture {
 protected:
  // Lets the socket server listen under the fake home folder.
  void makeOutlookContainer() {
    // The socket server listens only when this container Data folder exists; the status tests show
    // its socket path, s.hop, inside it.
    std::filesystem::create_directories(platform.home() +
                                        "/Library/Containers/com.microsoft.Outlook/Data");
  }

  void post(const char* name, std::optional<Value> userInfo = std::nullopt) {
    platform.distributedCenter.postNotification(name, userInfo);
  }
};

// When the client is not running, its executable inside the bundle is launched and nothing is
// posted. When it is running, nothing is launched and one activate-externally notification is
// posted instead.
TEST_F(PluginRequestTest, LaunchClientStartsTheClientOrHandsARunningOneTheStartURL) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "not running");
    AgentHarness fresh;
    installClient(fresh.root(), "6.0.1");
    // halvo.xos matches the identifier written into the plist.
    if (running) fresh.platform.workspace.addRunning(std::string("halvo.xos"), 900);
    fresh.startAgent();
    fresh.platform.distributedCenter.postNotification(kLaunchClientRequest, std::nullopt);

    const std::vector<std::string> launched =
        running
            ? std::vector<std::string>{}
            : std::vector<std::string>{fresh.root() + kClientBundle + "/Contents/MacOS/HalvoDesk"};
    EXPECT_EQ(fresh.platform.workspace.launchedExecutables(), launched);
    EXPECT_EQ(fresh.platform.distributedCenter.postsNamed(kActivateClientExternally).size(),
              running ? 1u : 0u);
  }
}

// On 10.14.6 the answer to a version request is posted as a notification with action id 200. It
// carries the installed version unchanged, or "" when no client is installed.
TEST_F(PluginRequestTest, VersionAnswerInNotificationMode) {
  struct Case {
    const char* name;
    std::optional<std::string> installedVersion;
    std::string content;
  };
  const Case cases[] = {{"installed", "5.17.3 (2024)", "5.17.3 (2024)"},
                        {"not installed", std::nullopt, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness fresh;
    if (c.installedVersion) installClient(fresh.root(), *c.installedVersion);
    fresh.startAgent({10, 14, 6});
    // After clearing, the only posts are the test's own request and the agent's answer.
    fresh.platform.distributedCenter.clearPosts();
    fresh.platform.distributedCenter.postNotification(kGetClientVersionRequest, std::nullopt);

    const auto posts = fresh.platform.distributedCenter.posts();
    ASSERT_EQ(posts.size(), 2u);  // the request itself, then the answer
    EXPECT_EQ(posts[1].name, kAgentToPlugin);
    EXPECT_EQ(posts[1].userInfo,
              Value(Dictionary{{kActionIdKey, "200"}, {kContentKey, c.content}}));
  }
}

// In socket mode the same answer goes over the socket, and no notification for the plug-in is
// posted.
TEST_F(PluginRequestTest, VersionAnswerInSocketModeGoesOverTheSocketOnly) {
  installClient(root(), "6.0.1");
  makeOutlookContainer();
  startAgent({10, 15, 7});
  PluginConnection plugin(hSocketServerImpl::shareInstance());
  ASSERT_TRUE(plugin.accepted());

  post(kGetClientVersionRequest);
  EXPECT_EQ(plugin.readMessage(), Value(Dictionary{{kActionIdKey, "200"}, {kContentKey, "6.0.1"}}));
  EXPECT_TRUE(platform.distributedCenter.postsNamed(kAgentToPlugin).empty());
}

// A client reply reaches the plug-in whole, with nested content and unknown keys such as "extra"
// kept.
TEST_F(PluginRequestTest, ClientRepliesAreRelayedWholeInSocketMode) {
  makeOutlookContainer();
  startAgent({10, 15, 7});
  PluginConnection plugin(hSocketServerImpl::shareInstance());
  ASSERT_TRUE(plugin.accepted());

  const Value reply = Dictionary{{kActionIdKey, "17"},
                                 {kContentKey, Dictionary{{"meeting", "42"}}},
                                 {"extra", Array{1, "two", true}}};
  post(kClientToPlugin, reply);
  EXPECT_EQ(plugin.readMessage(), reply);
}

// In notification mode client replies are not observed. The only post is the test's own, and no
// process runs.
TEST_F(PluginRequestTest, ClientRepliesAreNotHandledInNotificationMode) {
  startAgent({10, 14, 6});
  post(kClientToPlugin, Value(Dictionary{{kActionIdKey, "17"}, {kContentKey, "x"}}));
  EXPECT_EQ(platform.distributedCenter.observationCount(kClientToPlugin), 0u);
  EXPECT_EQ(platform.distributedCenter.posts().size(), 1u);
  EXPECT_TRUE(platform.processes.runs().empty());
}

// The about request first runs codesign on the launcher bundle. Only exit status 0 leads to the
// quoted launcher being run by the shell; status 1 runs no shell command.
TEST_F(PluginRequestTest, AboutRunsTheLauncherOnlyWhenItsSignatureVerifies) {
  for (int status : {1, 0}) {
    SCOPED_TRACE(status);
    AgentHarness fresh;
    fresh.setCodeSignStatus(status);
    fresh.startAgent();
    fresh.platform.distributedCenter.postNotification(kOpenAboutDialogRequest, std::nullopt);

    const auto runs = fresh.platform.processes.runs();
    ASSERT_GE(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, fresh.root() + "/usr/bin/codesign");
    EXPECT_EQ(runs[0].arguments.back(), fresh.root() + kLauncherBundlePath);
    const std::vector<std::string> expected =
        status == 0 ? std::vector<std::string>{fresh.quotedLauncher()} : std::vector<std::string>{};
    EXPECT_EQ(fresh.shellCommands(), expected);
  }
}

// A name the handler does not recognize runs nothing and posts nothing.
TEST_F(PluginRequestTest, OtherNamesAreIgnored) {
  startAgent();
  delegate->onMessageReceievedFromHOutlookPlugin(
      Notification{"halvooutlookplugin.openaboutdialog", std::nullopt});
  EXPECT_TRUE(platform.processes.runs().empty());
  EXPECT_TRUE(platform.distributedCenter.posts().empty());
}

// The forced check at the start makes one run. Code 1 forces another after an hour; code 2 waits
// for a day. So Forced counts 2 then 3, Daily 1 then 2, and Ignored stays at 1.
TEST_F(PluginRequestTest, ClientActionCodes) {
  // Update checks run after a request an hour after a forced check, and
  // after the same request a day later.
  struct Effect {
    std::size_t afterAnHour, afterADay;
  };
  constexpr Effect Forced{2, 3}, Daily{1, 2}, Ignored{1, 1};
  struct Case {
    const char* name;
    std::optional<Value> code;
    Effect effect;
  };
  // Leading zeros, a plus sign and the integer part of a fraction are accepted. A blank, trailing
  // text, an exponent, an empty string, a negative value and a number that is not text are not. An
  // 11-digit value and the value beyond 64 bits are ignored, while ten characters with leading
  // zeros still count as 1.
  const Case cases[] = {
      {"1", Value("1"), Forced},
      {"2", Value("2"), Daily},
      {"0", Value("0"), Ignored},
      {"3", Value("3"), Ignored},
      {"absent", std::nullopt, Ignored},
      {"abc", Value("abc"), Ignored},
      {"a number, not text", Value(1), Ignored},
      {"leading zero", Value("01"), Forced},
      {"sign", Value("+2"), Daily},
      {"negative", Value("-1"), Ignored},
      {"fraction: its integer part", Value("1.9"), Forced},
      {"fraction below one", Value(".5"), Ignored},
      {"blank around", Value(" 1"), Ignored},
      {"trailing text", Value("1a"), Ignored},
      {"exponent", Value("1e0"), Ignored},
      {"empty", Value(""), Ignored},
      {"huge", Value("10000000001"), Ignored},
      {"ten digits with leading zeros", Value("0000000001"), Forced},
      {"beyond 64 bits, wrapping to 1", Value("18446744073709551617"), Ignored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness fresh;
    fresh.startAgent();
    const auto postCode = [&] {
      Dictionary envelope;
      if (c.code) envelope.set(kActionIdKey, *c.code);
      fresh.platform.distributedCenter.postNotification(kClientToAgent, Value(envelope));
    };
    // This seeds the count at 1 and the time of the last check from which the hour and the day
    // below are measured.
    fresh.delegate->handleCheckForUpdateNotifyFromClient(true);
    fresh.platform.clock.advance(3600);
    postCode();
    EXPECT_EQ(fresh.updateChecksRun(), c.effect.afterAnHour);
    fresh.platform.clock.advance(86400);
    postCode();
    EXPECT_EQ(fresh.updateChecksRun(), c.effect.afterADay);
  }
}

}  // namespace
}  // namespace hv::test
