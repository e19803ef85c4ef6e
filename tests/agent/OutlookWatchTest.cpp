// Watching for Outlook and sending it the load events, once per Outlook run.
#include <filesystem>
#include <optional>

#include "AgentFixture.h"
#include "PluginConnection.h"
#include "ipc/ChannelNames.h"

namespace hv::test {
namespace {

using OutlookWatchTest = AgentFixture;
using Step = FakeAppleEventManager::Step;

// With Outlook already running when the agent starts, the timer's scan finds it and serves both
// pairs in one tick. Nothing goes out at 400 ms, and all four events are out by 500 ms.
TEST_F(OutlookWatchTest, OutlookRunningAtStartGetsBothPairsAtTheFirstTick) {
  platform.workspace.addRunning(kOutlook, 4242);
  startAgent();

  platform.runLoop.advance(400ms);
  EXPECT_TRUE(sentEvents().empty());
  platform.runLoop.advance(100ms);
  EXPECT_EQ(sentEvents(), concat(firstPair(4242), secondPair()));
  EXPECT_TRUE(delegate->isPluginLoaded());
  // The second pair went out in the same tick as the first, so nothing is left pending for a later
  // tick.
  EXPECT_FALSE(delegate->isSecondPairPending());

  // Five more seconds of ticks add nothing: one Outlook run is served once.
  platform.runLoop.advance(5s);
  EXPECT_EQ(sentEvents().size(), 4u);
  // Every Apple event descriptor made while sending was disposed again.
  EXPECT_EQ(platform.appleEvents.liveDescriptors(), 0);
}

// A launch notification sends the first pair from its handler and leaves the second pair pending
// for the next tick. The launch comes at 1200 ms and the next tick at 1500 ms, so nothing more is
// seen after 299 ms and the pair arrives at the 300th.
TEST_F(OutlookWatchTest, OutlookLaunchedLaterGetsTheSecondPairAtTheNextTick) {
  startAgent();
  platform.runLoop.advance(1200ms);
  EXPECT_TRUE(sentEvents().empty());

  platform.workspace.launch(kOutlook, 777);
  // sentEvents() shows the first pair here even though the handler only queues it; the queue tests
  // below show that it runs queued sends before reading.
  EXPECT_EQ(sentEvents(), firstPair(777));
  EXPECT_TRUE(delegate->isSecondPairPending());

  platform.runLoop.advance(299ms);
  EXPECT_EQ(sentEvents(), firstPair(777));
  platform.runLoop.advance(1ms);
  EXPECT_EQ(sentEvents(), concat(firstPair(777), secondPair()));

  // A second launch notification for Outlook in this run changes nothing.
  platform.workspace.launch(kOutlook, 778);
  // Five seconds after a second launch of the same run, the count is still the first four.
  platform.runLoop.advance(5s);
  EXPECT_EQ(sentEvents().size(), 4u);
}

// Outlook's termination ends the run: both flags drop and one update check runs. A later launch is
// a new run and gets all four again, its first pair addressed by the new process 200.
TEST_F(OutlookWatchTest, QuitAndRelaunchServesTheNewRunAgain) {
  startAgent();
  platform.workspace.launch(kOutlook, 100);
  tick();
  platform.workspace.terminate(100);
  EXPECT_FALSE(delegate->isPluginLoaded());
  EXPECT_FALSE(delegate->isSecondPairPending());
  EXPECT_EQ(updateChecksRun(), 1u);

  // While Outlook is gone, ticks send nothing.
  platform.runLoop.advance(2s);
  EXPECT_EQ(sentEvents().size(), 4u);
  platform.workspace.launch(kOutlook, 200);
  tick();
  EXPECT_EQ(sentEvents(),
            concat(concat(firstPair(100), secondPair()), concat(firstPair(200), secondPair())));
}

// Two Outlook processes at once get only one serving, addressed to process 100. Ending that one
// clears the loaded flag even though 200 still runs, so the next tick's scan finds 200 and serves
// it.
TEST_F(OutlookWatchTest, TwoOutlookRunsAtOnce) {
  platform.workspace.addRunning(kOutlook, 100);
  platform.workspace.addRunning(kOutlook, 200);
  startAgent();
  tick();
  EXPECT_EQ(sentEvents(), concat(firstPair(100), secondPair()));

  // Clearing the record makes the check below see only what the second run received.
  platform.appleEvents.clearSent();
  platform.workspace.terminate(100);
  EXPECT_FALSE(delegate->isPluginLoaded());
  tick();
  EXPECT_EQ(sentEvents(), concat(firstPair(200), secondPair()));
}

// Outlook's identifier is matched whole but without regard to case. An extra character, a missing
// one, a leading blank, the empty string and an absent identifier all fail. Both predicates agree
// for each case.
TEST_F(OutlookWatchTest, OnlyOutlookIdentifiersCount) {
  struct Case {
    std::optional<std::string> identifier;
    bool outlook;
  };
  const Case cases[] = {
      {"com.microsoft.Outlook", true}, {"COM.MICROSOFT.OUTLOOK", true},
      {"com.Microsoft.outlook", true}, {"com.microsoft.Outlook2", false},
      {"com.microsoft.Word", false},   {" com.microsoft.Outlook", false},
      {"com.microsoft.Outloo", false}, {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier.value_or("(absent)"));
    // Each case gets a fresh harness so its flags, sent events and update-check count start from
    // nothing.
    AgentHarness fresh;
    fresh.startAgent();
    EXPECT_EQ(fresh.delegate->isOutlook(c.identifier), c.outlook);
    EXPECT_EQ(fresh.delegate->isValidAppIdentifier(c.identifier), c.outlook);

    // Only an Outlook launch sets the loaded flag and sends the first pair, to process 300.
    const RunningApplication app = fresh.platform.workspace.launch(c.identifier, 300);
    EXPECT_EQ(fresh.delegate->isPluginLoaded(), c.outlook);
    EXPECT_EQ(fresh.sentEvents(), c.outlook ? firstPair(300) : std::vector<ExpectedEvent>{});
    fresh.platform.workspace.terminate(app.processIdentifier);
    // After the termination the flag is clear whatever the identifier was.
    EXPECT_FALSE(fresh.delegate->isPluginLoaded());
    // Only Outlook's termination starts an update check.
    EXPECT_EQ(fresh.updateChecksRun(), c.outlook ? 1u : 0u);
  }
}

// Launches and terminations of other applications, including one with no identifier, leave a
// served run loaded and send nothing more.
TEST_F(OutlookWatchTest, OtherApplicationsLeaveALoadedRunAlone) {
  platform.workspace.addRunning(kOutlook, 100);
  startAgent();
  tick();
  platform.workspace.launch(std::string("com.apple.Safari"), 500);
  platform.workspace.launch(std::nullopt, 501);
  platform.workspace.terminate(500);
  platform.workspace.terminate(501);
  tick();

  EXPECT_TRUE(delegate->isPluginLoaded());
  EXPECT_EQ(sentEvents().size(), 4u);
  // No outside process ran, so none of those terminations started an update check.
  EXPECT_TRUE(platform.processes.runs().empty());
}

// failStep makes one step fail for one event class. A failed build drops only that event. A failed
// target descriptor or a failed create of aevt drops the whole second pair. A failed create of
// hvsa drops every hvsa event. Failed sends stop nothing. In each case the run still ends loaded
// with nothing pending and no descriptor live.
TEST_F(OutlookWatchTest, EventManagerFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<Step, OSType>> failures;
    std::vector<ExpectedEvent> expected;
  };
  // The second pair's aevt/targ event, addressed by Outlook's bundle identifier as text, is the
  // one that survives when hvsa cannot be created.
  const ExpectedEvent targByName{"aevt", "targ", "bund", textBytes(kOutlook)};
  const Case cases[] = {
      {"build of ascr fails: hvsa/load still goes",
       {{Step::Build, fourCharCode("ascr")}},
       concat({firstPair(42)[1]}, secondPair())},
      {"build of hvsa fails",
       {{Step::Build, fourCharCode("hvsa")}},
       concat({firstPair(42)[0]}, secondPair())},
      {"target descriptor fails: no second pair", {{Step::CreateDesc, 0}}, firstPair(42)},
      {"create of aevt fails: no second pair",
       {{Step::Create, fourCharCode("aevt")}},
       firstPair(42)},
      // Building goes through creating, so the first pair's hvsa/load fails too.
      {"create of hvsa fails",
       {{Step::Create, fourCharCode("hvsa")}},
       {firstPair(42)[0], targByName}},
      {"every send fails: all four still go",
       {{Step::Send, fourCharCode("ascr")},
        {Step::Send, fourCharCode("hvsa")},
        {Step::Send, fourCharCode("aevt")}},
       concat(firstPair(42), secondPair())},
  };
  // Each case starts a fresh agent with Outlook at process 42, so the first tick serves both pairs
  // under the given failures.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness fresh;
    for (const auto& [step, eventClass] : c.failures)
      fresh.platform.appleEvents.failStep(step, eventClass);
    fresh.platform.workspace.addRunning(kOutlook, 42);
    fresh.startAgent();
    fresh.tick();

    EXPECT_EQ(fresh.sentEvents(), c.expected);
    EXPECT_TRUE(fresh.delegate->isPluginLoaded());
    EXPECT_FALSE(fresh.delegate->isSecondPairPending());
    EXPECT_EQ(fresh.platform.appleEvents.liveDescriptors(), 0);
  }
}

// Only the scan checks the system version: 10.7 or later passes, while 10.6.8, an absent version
// or a Gestalt error fails, so the tick leaves Outlook unserved. Launching process 43 loads the
// plug-in in every case.
TEST_F(OutlookWatchTest, ScanNeedsTenSevenButTheLaunchPathDoesNot) {
  struct Case {
    std::optional<FakeSystemInfo::Version> version;
    OSErr gestaltError;
    bool scanLoads;
  };
  const Case cases[] = {
      {FakeSystemInfo::Version{10, 7, 0}, noErr, true},
      {FakeSystemInfo::Version{10, 6, 8}, noErr, false},
      {FakeSystemInfo::Version{12, 1, 0}, noErr, true},
      {std::nullopt, noErr, false},
      {FakeSystemInfo::Version{10, 14, 6}, gestaltUndefSelectorErr, false},
  };
  for (const Case& c : cases) {
    // The trace shows the minor version, or -1 when there is none.
    SCOPED_TRACE(c.version ? c.version->minor : -1);
    AgentHarness fresh;
    fresh.platform.systemInfo.setGestaltError(c.gestaltError);
    fresh.platform.workspace.addRunning(kOutlook, 42);
    fresh.startAgentOn(c.version);
    EXPECT_EQ(fresh.delegate->isSupportedOSVersion(), c.scanLoads);
    fresh.tick();
    EXPECT_EQ(fresh.delegate->isPluginLoaded(), c.scanLoads);

    fresh.platform.workspace.launch(kOutlook, 43);
    EXPECT_TRUE(fresh.delegate->isPluginLoaded());
  }
}

// The second pair's target is the identifier's bytes cut at the first zero byte and at 1024 bytes.
// When nothing is left, nothing is sent. "ab\0cd" becomes "ab", while "\0cd" becomes empty and
// sends nothing.
TEST_F(OutlookWatchTest, SecondPairTargetIsTheBoundedIdentifier) {
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    std::vector<std::uint8_t> target;  // empty: nothing is sent
  };
  // 2000 bytes, so only the first 1024 'a's are expected as the target.
  const std::string longIdentifier(2000, 'a');
  const Case cases[] = {
      {"plain", std::string("com.microsoft.Outlook"), textBytes("com.microsoft.Outlook")},
      {"empty", std::string(), {}},
      {"absent", std::nullopt, {}},
      {"longer than 1024 bytes", longIdentifier, textBytes(longIdentifier.substr(0, 1024))},
      {"embedded zero", std::string("ab\0cd", 5), textBytes("ab")},
      {"leading zero", std::string("\0cd", 3), {}},
  };
  startAgent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.appleEvents.clearSent();
    delegate->sendEventToApp(c.identifier);
    std::vector<ExpectedEvent> expected;
    if (!c.target.empty())
      expected = {{"aevt", "targ", "bund", c.target}, {"hvsa", "load", "bund", c.target}};
    EXPECT_EQ(sentEvents(), expected);
    // No descriptor stays live, including the cases that send nothing.
    EXPECT_EQ(platform.appleEvents.liveDescriptors(), 0);
  }
}

// The first pair's target serial number is built from the launch record's high and low halves. A
// missing half reads as 0, and each half keeps only its low 32 bits: -1 becomes 0xFFFFFFFF and
// 0x1'0000'0005 becomes 5.
TEST_F(OutlookWatchTest, SerialNumberComesFromTheRecordsTwoHalves) {
  struct Case {
    const char* name;
    Dictionary record;
    std::vector<std::uint8_t> target;
  };
  const Case cases[] = {
      {"both halves",
       {{NSApplicationBundleIdentifier, kOutlook},
        {NSApplicationProcessSerialNumberHigh, 7},
        {NSApplicationProcessSerialNumberLow, 9}},
       psnBytes(7, 9)},
      {"absent halves read as 0", {{NSApplicationBundleIdentifier, kOutlook}}, psnBytes(0, 0)},
      {"negative halves keep their bits",
       {{NSApplicationBundleIdentifier, kOutlook},
        {NSApplicationProcessSerialNumberHigh, -1},
        {NSApplicationProcessSerialNumberLow, 0x1'0000'0005LL}},
       psnBytes(0xFFFFFFFFu, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness fresh;
    fresh.startAgent();
    // The handler is called directly with a hand-built record so that the halves can be set
    // freely.
    fresh.delegate->onApplicationLaunched(
        Notification{NSWorkspaceDidLaunchApplicationNotification, Value(c.record)});
    ASSERT_EQ(fresh.sentEvents().size(), 2u);
    for (const auto& event : fresh.sentEvents()) EXPECT_EQ(event.targetData, c.target);
  }
}

// ---- The sending queue: no handler waits for Outlook ----

TEST_F(OutlookWatchTest, LoadEventsAreQueuedInCallOrderAndTheFlagsSetAtOnce) {
  // A launch handler only queues: one queued task carries the whole first pair, nothing has been
  // sent yet, and both flags are already set. The next tick queues the second pair as a second
  // task and clears the pending flag.
  startAgent();
  platform.workspace.launch(kOutlook, 777);
  EXPECT_EQ(platform.sendingQueue.pending(), 1u);
  EXPECT_TRUE(platform.appleEvents.sent().empty()) << "a handler sent on the main thread";
  EXPECT_TRUE(delegate->isPluginLoaded());
  EXPECT_TRUE(delegate->isSecondPairPending());

  tick();
  EXPECT_EQ(platform.sendingQueue.pending(), 2u);
  EXPECT_FALSE(delegate->isSecondPairPending());
  platform.runLoop.advance(2s);
  EXPECT_EQ(platform.sendingQueue.pending(), 2u) << "later ticks queue nothing more";

  EXPECT_EQ(sentEvents(), concat(firstPair(777), secondPair()));
  EXPECT_EQ(platform.appleEvents.liveDescriptors(), 0);
}

// With both load tasks still waiting in the queue, the main thread keeps serving the version
// request, relayed replies, an update request and Outlook's termination.
TEST_F(OutlookWatchTest, OtherRoadsAreServedWhileLoadEventsWaitToBeSent) {
  std::filesystem::create_directories(platform.home() +
                                      "/Library/Containers/com.microsoft.Outlook/Data");
  setCodeSignStatus(0);
  startAgent({10, 15, 7});
  PluginConnection plugin(hSocketServerImpl::shareInstance());
  ASSERT_TRUE(plugin.accepted());
  platform.workspace.launch(kOutlook, 100);
  tick();
  // Neither queued task has run, so every check below shows handlers answering without waiting for
  // Outlook.
  ASSERT_EQ(platform.sendingQueue.pending(), 2u);

  // The plug-in's version request and a client reply reach the plug-in.
  platform.distributedCenter.postNotification(kGetClientVersionRequest, std::nullopt);
  // Action id 200 answers the version request; the content is empty because no meeting client is
  // installed here.
  EXPECT_EQ(plugin.readMessage(), Value(Dictionary{{kActionIdKey, "200"}, {kContentKey, ""}}));
  const Value reply = Dictionary{{kActionIdKey, "17"}, {kContentKey, "x"}};
  platform.distributedCenter.postNotification(kClientToPlugin, reply);
  EXPECT_EQ(plugin.readMessage(), reply);
  // The client's update request is served.
  platform.distributedCenter.postNotification(
      kClientToAgent, Value(Dictionary{{kActionIdKey, "1"}, {kContentKey, ""}}));
  EXPECT_EQ(updateChecksRun(), 1u);
  // Outlook's termination is handled.
  platform.workspace.terminate(100);
  EXPECT_FALSE(delegate->isPluginLoaded());
  // The termination adds a second update check after the client's.
  EXPECT_EQ(updateChecksRun(), 2u);

  // Both tasks are still waiting and nothing reached the event manager.
  EXPECT_EQ(platform.sendingQueue.pending(), 2u);
  EXPECT_TRUE(platform.appleEvents.sent().empty());
}

// Terminating before the tick leaves only the first pair's task queued, because the ended run's
// second pair is never queued. The next run still gets its own first pair and second pair.
TEST_F(OutlookWatchTest, ARunThatEndsBeforeItsEventsWentOutLeavesTheNextRunItsOwnFour) {
  startAgent();
  platform.workspace.launch(kOutlook, 100);
  platform.workspace.terminate(100);
  // The second pair of the ended run is never queued.
  tick();
  EXPECT_EQ(platform.sendingQueue.pending(), 1u);

  platform.workspace.launch(kOutlook, 200);
  tick();
  platform.runLoop.advance(2s);
  EXPECT_EQ(sentEvents(), concat(firstPair(100), concat(firstPair(200), secondPair())));
  EXPECT_TRUE(delegate->isPluginLoaded());
  EXPECT_FALSE(delegate->isSecondPairPending());
}

// Once stopAgent has destroyed the delegate, draining the queue still runs both tasks and sends
// all four events.
TEST_F(OutlookWatchTest, QueuedSendsRunSafelyAfterTheDelegateIsGone) {
  platform.workspace.addRunning(kOutlook, 42);
  startAgent();
  tick();
  stopAgent();
  EXPECT_EQ(platform.sendingQueue.drain(), 2u);
  EXPECT_EQ(sentEvents(), concat(firstPair(42), secondPair()));
}

}  // namespace
}  // namespace hv::test
