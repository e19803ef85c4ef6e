// When the workspace scans and when its table is fresh enough to answer
// from, on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/WorkspaceScanPolicy.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds kInterval = WorkspaceScanPolicy::kScanInterval;

class WorkspaceScanPolicyTest : public ::testing::Test {
 protected:
  // What the workspace does for a query: answers from the table while it is
  // fresh, refreshes it otherwise. Answers whether it refreshed.
  bool queryRefreshes() {
    if (policy_.isTableFreshForQuery()) return false;
    policy_.recordTableRefresh();
    return true;
  }

  nanoseconds now_ = 1h;
  WorkspaceScanPolicy policy_{[this] { return now_; }};
};

// The run loop as the workspace uses it: each wake-up comes a little after
// the earliest deadline, dispatches the caller's timer when it is due (it
// comes before the scan's timer, which is of lower priority) or else the
// scan's timer, and then, before the loop waits again, runs the scan the
// policy asks for. The caller's timer is re-armed as a repeating timer of
// the loop is: an interval after its last deadline, or after now when that
// has passed already.
class LoopModel {
 public:
  // How late a wake-up comes after its deadline.
  static constexpr nanoseconds kLatency = 700us;

  LoopModel(nanoseconds& now, WorkspaceScanPolicy& policy) : now_(now), policy_(policy) {}

  // Starts a repeating timer of the caller's every kInterval, whose handler
  // is `onTick` (given the tick's number, from 1).
  void startCallerTimer(std::function<void(int)> onTick) {
    tickDue_ = now_ + kInterval;
    onTick_ = std::move(onTick);
  }
  // What the workspace does when it is made: its first scan.
  void makeWorkspace() { scan(); }

  void wakeUp() {
    now_ = std::min(tickDue_.value_or(nanoseconds::max()), scanDue_) + kLatency;
    if (tickDue_ && *tickDue_ <= now_) {
      onTick_(++ticks_);
      tickDue_ = *tickDue_ + kInterval <= now_ ? now_ + kInterval : *tickDue_ + kInterval;
    } else {
      ++scanTimerWakeUps_;
      scan();
    }
    if (policy_.isScanDueBeforeWaiting()) scan();
  }

  int ticks() const { return ticks_; }
  int scans() const { return scans_; }
  int scanTimerWakeUps() const { return scanTimerWakeUps_; }

 private:
  void scan() {
    ++scans_;
    scanDue_ = policy_.scanRan();
  }

  nanoseconds& now_;
  WorkspaceScanPolicy& policy_;
  std::optional<nanoseconds> tickDue_;
  std::function<void(int)> onTick_;
  nanoseconds scanDue_{};
  int ticks_ = 0;
  int scans_ = 0;
  int scanTimerWakeUps_ = 0;
};

// A loop woken every half second by a timer of its own carries the scans,
// whether the ticks query (the agent waiting for Outlook) or not (the agent
// once Outlook is loaded), also after a handler that blocked past the next
// tick: every tick brings a scan and the scan's own timer never wakes the
// loop.
TEST_F(WorkspaceScanPolicyTest, ScansRideOnTheWakeUpsOfAHalfSecondTimer) {
  const struct {
    const char* name;
    bool querying;
    // The second tick's handler blocks past the next tick and scan.
    bool stalls;
  } cases[] = {{"asked", true, false}, {"unasked", false, false}, {"stalled", false, true}};
  for (const auto& c : cases) {
    WorkspaceScanPolicy policy([this] { return now_; });
    LoopModel loop(now_, policy);
    loop.startCallerTimer([&](int tick) {
      if (c.querying) policy.requestScan();
      if (tick == 2 && c.stalls) now_ += kInterval * 6 / 5;
    });
    // Made after the timer, as the agent's timer starts before the
    // workspace's first scan is due.
    now_ += 1ms;
    loop.makeWorkspace();
    while (loop.ticks() < 20) loop.wakeUp();
    EXPECT_EQ(loop.scanTimerWakeUps(), 0) << c.name;
    EXPECT_EQ(loop.scans(), 1 + loop.ticks()) << c.name;
  }
}

// With nothing else waking the loop, the scan's own timer does, every
// interval.
TEST_F(WorkspaceScanPolicyTest, WithoutOtherWakeUpsTheScanTimerFiresEveryInterval) {
  LoopModel loop(now_, policy_);
  loop.makeWorkspace();
  const nanoseconds start = now_;
  for (int i = 0; i < 4; ++i) loop.wakeUp();
  EXPECT_EQ(loop.scanTimerWakeUps(), 4);
  EXPECT_EQ(loop.scans(), 5);
  EXPECT_EQ(now_ - start, 4 * (kInterval + LoopModel::kLatency));
}

TEST_F(WorkspaceScanPolicyTest, AScanIsDueBeforeWaitingWhenAskedOrHalfAnIntervalAfterTheLast) {
  EXPECT_TRUE(policy_.isScanDueBeforeWaiting()) << "no scan yet";
  EXPECT_EQ(policy_.scanRan(), now_ + kInterval);
  EXPECT_FALSE(policy_.isScanDueBeforeWaiting());

  // A query on the loop's thread, a moment after the scan.
  now_ += 10ms;
  policy_.requestScan();
  EXPECT_TRUE(policy_.isScanDueBeforeWaiting());
  EXPECT_EQ(policy_.scanRan(), now_ + kInterval);
  EXPECT_FALSE(policy_.isScanDueBeforeWaiting()) << "the request was taken";

  // Any wake-up once half an interval has passed.
  now_ += kInterval / 2 - 1ns;
  EXPECT_FALSE(policy_.isScanDueBeforeWaiting());
  now_ += 1ns;
  EXPECT_TRUE(policy_.isScanDueBeforeWaiting());
}

TEST_F(WorkspaceScanPolicyTest, TheTableIsFreshForAQueryForAnIntervalAndForAScanForHalfOfOne) {
  const struct {
    const char* name;
    bool refreshed;
    bool invalidated;
    nanoseconds age;
    bool freshForQuery;
    bool freshForScan;
  } cases[] = {
      {"never refreshed", false, false, 0ms, false, false},
      {"just refreshed", true, false, 0ms, true, true},
      {"under half an interval", true, false, kInterval / 2 - 1ns, true, true},
      {"half an interval", true, false, kInterval / 2, true, false},
      {"under an interval", true, false, kInterval - 1ns, true, false},
      {"an interval", true, false, kInterval, false, false},
      {"invalidated after the refresh", true, true, 0ms, false, false},
  };
  for (const auto& c : cases) {
    WorkspaceScanPolicy policy([this] { return now_; });
    if (c.refreshed) policy.recordTableRefresh();
    if (c.invalidated) policy.invalidateTable();
    now_ += c.age;
    EXPECT_EQ(policy.isTableFreshForQuery(), c.freshForQuery) << c.name;
    EXPECT_EQ(policy.isTableFreshForScan(), c.freshForScan) << c.name;
  }
}

// A sign that a program has just started: the scan runs before the loop
// waits again and refreshes a table however fresh; only that one scan.
TEST_F(WorkspaceScanPolicyTest, ASignOfAStartMakesTheNextScanRefreshAFreshTable) {
  policy_.recordTableRefresh();
  policy_.scanRan();
  now_ += 1ms;
  ASSERT_TRUE(policy_.isTableFreshForScan());
  ASSERT_FALSE(policy_.isScanDueBeforeWaiting());

  policy_.requestRefreshingScan();
  EXPECT_TRUE(policy_.isScanDueBeforeWaiting());
  EXPECT_FALSE(policy_.isTableFreshForScan());
  EXPECT_TRUE(policy_.isTableFreshForQuery()) << "a query still answers from the table";

  policy_.recordTableRefresh();
  policy_.scanRan();
  EXPECT_FALSE(policy_.isScanDueBeforeWaiting());
  EXPECT_TRUE(policy_.isTableFreshForScan());
}

// A caller following a sign of a start on its own holds back the scans that
// would only ride on a wake-up, until the next scan; asked scans still run.
TEST_F(WorkspaceScanPolicyTest, HeldBackUnaskedScansWaitForTheNextScan) {
  EXPECT_EQ(policy_.scanRan(), now_ + kInterval);
  policy_.holdBackUnaskedScans();
  now_ += kInterval / 2;
  EXPECT_FALSE(policy_.isScanDueBeforeWaiting()) << "half an interval, held back";
  policy_.requestScan();
  EXPECT_TRUE(policy_.isScanDueBeforeWaiting()) << "asked for";
  policy_.scanRan();
  now_ += kInterval / 2;
  EXPECT_TRUE(policy_.isScanDueBeforeWaiting()) << "released by the scan";

  policy_.holdBackUnaskedScans();
  policy_.requestRefreshingScan();
  EXPECT_TRUE(policy_.isScanDueBeforeWaiting()) << "a sign's scan";
  EXPECT_FALSE(policy_.isTableFreshForScan());
}

TEST_F(WorkspaceScanPolicyTest, AQueryAnswersFromAFreshTableAndRefreshesAStaleOne) {
  EXPECT_TRUE(queryRefreshes()) << "the first query";
  now_ += kInterval - 1ms;
  EXPECT_FALSE(queryRefreshes());
  now_ += 1ms;
  EXPECT_TRUE(queryRefreshes()) << "an interval after the refresh";
  EXPECT_FALSE(queryRefreshes()) << "counted from the new refresh";

  // The workspace's own launch.
  policy_.invalidateTable();
  EXPECT_TRUE(queryRefreshes());
  EXPECT_FALSE(queryRefreshes());
}

}  // namespace
}  // namespace hv::test
