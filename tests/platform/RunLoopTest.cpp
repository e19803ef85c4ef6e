// The sd-event run loop: queued work, stopping, signals and timers. The timer
// cases run in real time, kept short.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/LinuxRunLoop.h"
#include "support/RunLoopUntil.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Each test gets a fresh loop, and a failed create stops it in SetUp.
class LinuxRunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop = LinuxRunLoop::create();
    ASSERT_NE(loop, nullptr);
  }

  std::unique_ptr<LinuxRunLoop> loop;
};

TEST_F(LinuxRunLoopTest, WorkFromOtherThreadsRunsOnTheLoopInTheOrderOfEachThread) {
  constexpr int kThreads = 4;
  constexpr int kItems = 50;
  std::vector<std::vector<int>> seen(kThreads);
  // Changed only inside handlers, which all run on the loop's thread, as allOnLoop checks.
  int total = 0;
  bool allOnLoop = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        loop->performOnMainThread([&, t, i] {
          allOnLoop = allOnLoop && loop->isLoopThread();
          seen[t].push_back(i);
          // Only the last of the 4 × 50 = 200 items stops the loop, so run() returns only after
          // every item was handled.
          if (++total == kThreads * kItems) loop->stop();
        });
      }
    });
  }
  EXPECT_EQ(loop->run(), 0);
  // Joined after run(), when every thread has already queued all of its items.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(allOnLoop);
  for (const auto& items : seen) {
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems));
    // Only each thread's own order is checked; items of different threads may interleave.
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(items[i], i);
  }
}

TEST_F(LinuxRunLoopTest, StopEndsRunAfterTheCurrentHandlerAndLeavesTheRestForTheNextRun) {
  std::vector<std::string> ran;
  loop->performOnMainThread([&] {
    ran.push_back("first");
    loop->stop();
    // Runs too: stop does not cut the current handler short.
    ran.push_back("first, after stop");
  });
  loop->performOnMainThread([&] {
    ran.push_back("second");
    // The join makes stop, called from another thread, take effect before this handler returns, so
    // it ends the second run.
    std::thread([&] { loop->stop(); }).join();
  });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first, after stop"}));
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first, after stop", "second"}));
}

TEST_F(LinuxRunLoopTest, BeforeWaitingObserversFollowEveryHandlerInTheOrderAdded) {
  std::vector<std::string> ran;
  // The id from adding the second observer, which the first needs in order to remove it.
  std::size_t later = 0;
  loop->addBeforeWaitingObserver([&] {
    ran.push_back("first");
    if (ran.size() < 4) {
      loop->performOnMainThread([&] { ran.push_back("work"); });
      return;
    }
    // Removed in the middle of a round, the later one is not called in it.
    loop->removeBeforeWaitingObserver(later);
    loop->stop();
  });
  // Trace: "work" (1), "first" (2, under 4, queues work), "later" (3), "work" (4), "first" (5,
  // removes later and stops).
  later = loop->addBeforeWaitingObserver([&] { ran.push_back("later"); });
  loop->performOnMainThread([&] { ran.push_back("work"); });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"work", "first", "later", "work", "first"}));
}

class LinuxRunLoopSignalTest : public LinuxRunLoopTest,
                               public ::testing::WithParamInterface<int> {};

TEST_P(LinuxRunLoopSignalTest, EndsRunAndLeavesTheProcessAlive) {
  // Raised inside a handler; the test only goes on if the loop takes the signal instead of letting
  // it end the process.
  loop->performOnMainThread([] { ::raise(GetParam()); });
  EXPECT_EQ(loop->run(), 0);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, LinuxRunLoopSignalTest,
                         ::testing::Values(SIGTERM, SIGINT));

TEST_F(LinuxRunLoopTest, TicksComeEveryIntervalFromSchedulingWithinAFewMilliseconds) {
  constexpr auto kInterval = 40ms;
  constexpr std::size_t kTicks = 5u;
  std::vector<SteadyTime> ticks;
  const SteadyTime scheduled = std::chrono::steady_clock::now();
  auto timer = loop->scheduleRepeatingTimer(
      kInterval, [&] { ticks.push_back(std::chrono::steady_clock::now()); });
  runLoopUntil(
      *loop, [&] { return ticks.size() >= kTicks; }, 5s);
  ASSERT_GE(ticks.size(), kTicks);
  for (std::size_t k = 0; k < kTicks; ++k) {
    // Tick k is due at scheduled + (k + 1) intervals, e.g. tick 2 at 120ms; it may be up to 12ms
    // late but never early.
    const auto late = ticks[k] - (scheduled + static_cast<int>(k + 1) * kInterval);
    EXPECT_GE(late, 0ms) << "tick " << k;
    EXPECT_LT(late, 12ms) << "tick " << k;
  }
}

TEST_F(LinuxRunLoopTest, AHandlerThatBlocksGetsOneLateTickNotOnePerMissedInterval) {
  constexpr auto kInterval = 200ms;
  std::vector<SteadyTime> ticks;
  auto timer = loop->scheduleRepeatingTimer(kInterval, [&] {
    ticks.push_back(std::chrono::steady_clock::now());
    // Blocking 1200ms on the first tick spans six 200ms intervals.
    if (ticks.size() == 1) std::this_thread::sleep_for(1200ms);
  });
  runLoopUntil(
      *loop, [&] { return ticks.size() >= 3; }, 5s);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_GE(ticks[1] - ticks[0], 1200ms);
  // Replaying the six missed intervals would bring the next ticks at once.
  EXPECT_GE(ticks[2] - ticks[1], kInterval / 2);
}

enum class Ending { InvalidateInHandler, DropHandleInHandler, DropHandleBeforeFirstTick };

struct EndingCase {
  const char* name;
  Ending ending;
  int expectedTicks;
};

class LinuxTimerEndingTest : public LinuxRunLoopTest,
                             public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LinuxTimerEndingTest, AnEndedTimerNeverTicksAgain) {
  int ticks = 0;
  // Declared before scheduling so that the handler can reach the handle through its capture.
  std::shared_ptr<Timer> timer;
  timer = loop->scheduleRepeatingTimer(2ms, [&] {
    ++ticks;
    if (GetParam().ending == Ending::InvalidateInHandler) timer->invalidate();
    if (GetParam().ending == Ending::DropHandleInHandler) timer.reset();
  });
  ASSERT_NE(timer, nullptr);
  // If anything still holds the timer after its handle is dropped, the timer must at least be
  // invalid.
  std::weak_ptr<Timer> watched = timer;
  if (GetParam().ending == Ending::DropHandleBeforeFirstTick) timer.reset();
  int elapsed = 0;
  // A second 2ms timer measures time: waiting for 15 of its ticks gives an ended timer room to
  // tick again if it wrongly would.
  auto clock = loop->scheduleRepeatingTimer(2ms, [&] { ++elapsed; });
  runLoopUntil(
      *loop, [&] { return elapsed >= 15; }, 5s);
  EXPECT_EQ(ticks, GetParam().expectedTicks);
  if (auto alive = watched.lock()) {
    EXPECT_FALSE(alive->isValid());
  }
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Endings, LinuxTimerEndingTest,
    ::testing::Values(EndingCase{"InvalidateInHandler", Ending::InvalidateInHandler, 1},
                      EndingCase{"DropHandleInHandler", Ending::DropHandleInHandler, 1},
                      EndingCase{"DropHandleBeforeFirstTick", Ending::DropHandleBeforeFirstTick,
                                 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::test
