// What the agent reports about itself: the transport, Outlook's run and the
// plug-in's loading, the replies it relays or drops, and its update checks.
#include <filesystem>

#include "AgentFixture.h"
#include "PluginConnection.h"
#include "ipc/ChannelNames.h"
#include "support/Waiting.h"

namespace hv::test {
namespace {

using Drop = AgentStatus::DropReason;

class StatusReportTest : public AgentFixture {
 protected:
  // Reads the status the agent last published through the platform.
  AgentStatusValues status() const { return platform.status.values(); }

  void post(const char* name, std::optional<Value> userInfo = std::nullopt) {
    platform.distributedCenter.postNotification(name, userInfo);
  }
};

TEST_F(StatusReportTest, TransportModeAndSocketPath) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket mode" : "notification mode");
    AgentHarness fresh;
    fresh.startAgent(socket ? FakeSystemInfo::Version{10, 15, 7}
                            : FakeSystemInfo::Version{10, 14, 6});
    const AgentStatusValues values = fresh.platform.status.values();
    EXPECT_EQ(values.mode, socket ? AgentStatus::Mode::Socket : AgentStatus::Mode::Notifications);
    EXPECT_EQ(values.socketPath, socket ? fresh.platform.home() +
                                              "/Library/Containers/com.microsoft.Outlook/Data/s.hop"
                                        : "");
  }
}

// Both flags turn on whether Outlook is found by the scan or announced by a launch, and both turn
// off at termination.
TEST_F(StatusReportTest, OutlookRunAndPluginLoadedFollowTheRun) {
  startAgent();
  EXPECT_FALSE(status().outlookRunning);
  EXPECT_FALSE(status().pluginLoaded);

  // Found by the scan.
  platform.workspace.addRunning(std::string(kOutlook), 100);
  tick();
  EXPECT_TRUE(status().outlookRunning);
  EXPECT_TRUE(status().pluginLoaded);

  platform.workspace.terminate(100);
  EXPECT_FALSE(status().outlookRunning);
  EXPECT_FALSE(status().pluginLoaded);

  // Announced by the workspace.
  platform.workspace.launch(kOutlook, 200);
  EXPECT_TRUE(status().outlookRunning);
  EXPECT_TRUE(status().pluginLoaded);
  EXPECT_EQ(status().pluginLoaded, delegate->isPluginLoaded());
}

// Each case ends Outlook's run to start an update check. The check time keeps whole seconds, so
// 1'900'000'000.75 is reported as 1'900'000'000. The outcome reports whether checks are disabled,
// the launcher's signature was refused, or the launcher ran.
TEST_F(StatusReportTest, UpdateCheckTimeAndOutcome) {
  struct Case {
    const char* name;
    bool autoUpdateOff;
    int codeSignStatus;
    const char* outcome;
  };
  const Case cases[] = {
      {"off by configuration", true, 0, "disabled"},
      {"launcher's signature refused", false, 1, "launcher-not-trusted"},
      {"launcher ran", false, 0, "launcher-ran"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness fresh;
    // This configuration turns automatic update off through HAutoUpdate set to false.
    if (c.autoUpdateOff)
      FakePlatform::writeFile(fresh.root() + "/Library/Preferences/halvo.config.plist",
                              "<plist version=\"1.0\"><dict><key>HAutoUpdate</key><false/>"
                              "</dict></plist>\n");
    fresh.setCodeSignStatus(c.codeSignStatus);
    fresh.startAgent();
    EXPECT_EQ(fresh.platform.status.values().lastUpdateCheck, 0u);
    EXPECT_EQ(fresh.platform.status.values().lastUpdateCheckResult, "");

    fresh.platform.clock.set(1'900'000'000.75);
    fresh.platform.workspace.launch(kOutlook, 100);
    fresh.platform.workspace.terminate(100);
    EXPECT_EQ(fresh.platform.status.values().lastUpdateCheck, 1'900'000'000u);
    EXPECT_EQ(fresh.platform.status.values().lastUpdateCheckResult, c.outcome);

    // A client's request while automatic update is off is a check too.
    fresh.platform.clock.set(1'900'000'100.0);
    // A client's forced request 100 seconds later moves the time and gives the same outcome.
    fresh.platform.distributedCenter.postNotification(
        kClientToAgent, Value(Dictionary{{kActionIdKey, "1"}, {kContentKey, ""}}));
    EXPECT_EQ(fresh.platform.status.values().lastUpdateCheck, 1'900'000'100u);
    EXPECT_EQ(fresh.platform.status.values().lastUpdateCheckResult, c.outcome);
  }
}

TEST_F(StatusReportTest, RepliesThatCannotReachThePluginAreCountedByReason) {
  // No container folder: the server never listens, no plug-in connects.
  startAgent({10, 15, 7});
  // Without user info the reply is counted as ReplyWithoutUserInfo; content holding a Date counts
  // as ReplyNotJson. The two well-formed replies count as NoPluginConnected, and nothing reaches a
  // plug-in.
  post(kClientToPlugin);
  post(kClientToPlugin, Value(Dictionary{{kActionIdKey, "5"}, {kContentKey, Date{0.0}}}));
  post(kClientToPlugin, Value(Dictionary{{kActionIdKey, "5"}}));
  post(kClientToPlugin, Value(Dictionary{{kActionIdKey, "6"}}));

  const AgentStatusValues values = status();
  EXPECT_EQ(values.droppedFor(Drop::ReplyWithoutUserInfo), 1u);
  EXPECT_EQ(values.droppedFor(Drop::ReplyNotJson), 1u);
  EXPECT_EQ(values.droppedFor(Drop::NoPluginConnected), 2u);
  EXPECT_EQ(values.messagesToPlugin, 0u);
  EXPECT_FALSE(values.pluginConnected);
}

// The server thread updates the status on its own, so each check waits for the value rather than
// reading it once.
TEST_F(StatusReportTest, AConnectedPluginIsReportedAndItsMessagesCountedEachWay) {
  std::filesystem::create_directories(platform.home() +
                                      "/Library/Containers/com.microsoft.Outlook/Data");
  startAgent({10, 15, 7});
  {
    PluginConnection plugin(hSocketServerImpl::shareInstance());
    ASSERT_TRUE(plugin.accepted());
    ASSERT_TRUE(waitUntil([&] { return status().pluginConnected; }));

    const Value reply = Dictionary{{kActionIdKey, "17"}, {kContentKey, "x"}};
    for (int n = 0; n < 2; ++n) {
      post(kClientToPlugin, reply);
      EXPECT_EQ(plugin.readMessage(), reply);
    }
    EXPECT_TRUE(waitUntil([&] { return status().messagesToPlugin == 2; }))
        << status().messagesToPlugin;

    // One JSON message written by the plug-in counts as one message from it.
    ASSERT_TRUE(plugin.write(R"({"actionId":"9","content":"y"})"));
    EXPECT_TRUE(waitUntil([&] { return status().messagesFromPlugin == 1; }));
  }
  // Leaving the scope closes the connection; the status then turns false, and no ConnectionClosed
  // drop is counted.
  EXPECT_TRUE(waitUntil([&] { return !status().pluginConnected; }));
  EXPECT_EQ(status().droppedFor(Drop::ConnectionClosed), 0u);
}

}  // namespace
}  // namespace hv::test
