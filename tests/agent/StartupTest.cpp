// Start-up wiring, teardown and the timer's life.
#include <filesystem>

#include "AgentFixture.h"
#include "PluginConnection.h"
#include "ipc/ChannelNames.h"

namespace hv::test {
namespace {

// Each entry under /proc/self/task is one thread of this process.
std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

using StartupTest = AgentFixture;

// On 10.14.6 the agent observes the workspace's launch and termination and four distributed names,
// but not client replies. It starts one timer and no thread, and both flags and the update date
// start clear.
TEST_F(StartupTest, NotificationModeObservesSixNamesAndStartsNoThread) {
  const std::size_t threadsBefore = threadCount();
  startAgent({10, 14, 6});

  FakeNotificationCenter& workspace = platform.workspace.fakeCenter();
  EXPECT_EQ(workspace.observationCount(), 2u);
  EXPECT_EQ(workspace.observationCount(NSWorkspaceDidLaunchApplicationNotification), 1u);
  EXPECT_EQ(workspace.observationCount(NSWorkspaceDidTerminateApplicationNotification), 1u);
  EXPECT_EQ(platform.distributedCenter.observationCount(), 4u);
  for (const char* name :
       {kLaunchClientRequest, kGetClientVersionRequest, kOpenAboutDialogRequest, kClientToAgent})
    EXPECT_EQ(platform.distributedCenter.observationCount(name), 1u) << name;
  EXPECT_EQ(platform.distributedCenter.observationCount(kClientToPlugin), 0u);
  EXPECT_EQ(platform.runLoop.activeTimerCount(), 1u);
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_FALSE(delegate->isPluginLoaded());
  EXPECT_FALSE(delegate->isSecondPairPending());
  EXPECT_EQ(delegate->latestUpdateDate(), 0);
}

// On 10.15 with the container folder present, client replies are observed as a fifth distributed
// name and the socket server runs.
TEST_F(StartupTest, SocketModeAlsoObservesClientRepliesAndStartsTheServer) {
  std::filesystem::create_directories(platform.home() +
                                      "/Library/Containers/com.microsoft.Outlook/Data");
  startAgent({10, 15, 0});

  EXPECT_EQ(platform.workspace.fakeCenter().observationCount(), 2u);
  EXPECT_EQ(platform.distributedCenter.observationCount(), 5u);
  EXPECT_EQ(platform.distributedCenter.observationCount(kClientToPlugin), 1u);
  // The server thread is listening: a plug-in can connect and be accepted.
  PluginConnection plugin(hSocketServerImpl::shareInstance());
  EXPECT_TRUE(plugin.accepted());
}

// In both modes stopping removes every observation and the timer, so a later Outlook launch and
// two seconds of run loop send nothing.
TEST_F(StartupTest, TeardownEndsEveryObservationAndTheTimer) {
  for (FakeSystemInfo::Version version : {FakeSystemInfo::Version{10, 14, 6}, {10, 15, 7}}) {
    SCOPED_TRACE(version.minor);
    startAgent(version);
    stopAgent();

    EXPECT_EQ(platform.workspace.fakeCenter().observationCount(), 0u);
    EXPECT_EQ(platform.distributedCenter.observationCount(), 0u);
    EXPECT_EQ(platform.runLoop.activeTimerCount(), 0u);
    // Nothing reaches the destroyed delegate any more.
    platform.workspace.launch(kOutlook, 4242);
    platform.runLoop.advance(2s);
    EXPECT_TRUE(platform.appleEvents.sent().empty());
  }
}

// After the timer is released no tick scans, so the running Outlook is never served; a second
// release finds nothing and leaves things as they are.
TEST_F(StartupTest, ReleaseAllTimerStopsTheTicksAndASecondCallDoesNothing) {
  platform.workspace.addRunning(kOutlook, 4242);
  startAgent();
  delegate->releaseAllTimer();
  EXPECT_FALSE(delegate->hasTimer());
  EXPECT_EQ(platform.runLoop.activeTimerCount(), 0u);
  delegate->releaseAllTimer();
  EXPECT_FALSE(delegate->hasTimer());

  platform.runLoop.advance(2s);
  EXPECT_TRUE(platform.appleEvents.sent().empty());
}

// The will-terminate handler keeps the timer and all five observations, so a later scan still
// serves Outlook.
TEST_F(StartupTest, WillTerminateChangesNothing) {
  startAgent({10, 15, 7});
  delegate->applicationWillTerminate(Notification{"NSApplicationWillTerminate", {}});

  EXPECT_TRUE(delegate->hasTimer());
  EXPECT_EQ(platform.runLoop.activeTimerCount(), 1u);
  EXPECT_EQ(platform.workspace.fakeCenter().observationCount(), 2u);
  EXPECT_EQ(platform.distributedCenter.observationCount(), 5u);
  platform.workspace.addRunning(kOutlook, 4242);
  tick();
  EXPECT_EQ(sentEvents(), concat(firstPair(4242), secondPair()));
}

TEST_F(StartupTest, WindowKeepsWhatItIsGiven) {
  startAgent();
  auto window = std::make_shared<int>(7);
  delegate->setWindow(window);
  EXPECT_EQ(delegate->window(), window);
  // Two owners: the test and the delegate.
  EXPECT_EQ(window.use_count(), 2);  // the delegate holds it too
}

}  // namespace
}  // namespace hv::test
