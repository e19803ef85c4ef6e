// The run loops' thread rules: the operations that their headers keep to the
// loop's thread abort with the operation's name when called from another
// thread. The checks exist only where HV_CHECK_THREADS is on (Debug and
// sanitizer builds); elsewhere these tests skip.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeRunLoop.h"
#include "platform/linux/LinuxRunLoop.h"
#include "support/ThreadCheckTest.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// The run loop's operations that its header keeps to the loop's thread.
struct LoopOperation {
  // The qualified name that the abort message must carry; the part after its last colon also names
  // the test instance.
  std::string name;
  std::function<void(LinuxRunLoop&)> call;
};

// Lets gtest print a parameter as its name in failure output instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const LoopOperation& operation) {
  return out << operation.name;
}

class LoopThreadRuleTest : public ThreadCheckTest,
                           public ::testing::WithParamInterface<LoopOperation> {};

// The death test runs the statement in a separate process, and the pattern must match from the
// start of the output: "hv: ", then this operation's full name, then the fixed text and a newline.
TEST_P(LoopThreadRuleTest, AbortsWithTheOperationsNameOffTheLoopsThread) {
  auto loop = LinuxRunLoop::create();
  ASSERT_NE(loop, nullptr);
  EXPECT_DEATH(onOtherThread([&] { GetParam().call(*loop); }),
               "^hv: " + GetParam().name + " called on the wrong thread\n");
}

TEST_P(LoopThreadRuleTest, PassesOnTheLoopsThread) {
  auto loop = LinuxRunLoop::create();
  ASSERT_NE(loop, nullptr);
  // Queuing a stop first makes the run() case return instead of blocking forever; for the other
  // operations the queued work simply stays unrun.
  loop->performOnMainThread([&] { loop->stop(); });
  GetParam().call(*loop);
}

// The name generator keeps what follows the last ':', e.g. "LinuxRunLoop::run" has rfind(':') at
// 13, so substr(14) gives "run".
INSTANTIATE_TEST_SUITE_P(
    LinuxRunLoop, LoopThreadRuleTest,
    ::testing::Values(
        LoopOperation{"LinuxRunLoop::scheduleRepeatingTimer",
                      [](LinuxRunLoop& loop) { loop.scheduleRepeatingTimer(1s, [] {}); }},
        LoopOperation{"LinuxRunLoop::run", [](LinuxRunLoop& loop) { loop.run(); }},
        LoopOperation{"LinuxRunLoop::addBeforeWaitingObserver",
                      [](LinuxRunLoop& loop) { loop.addBeforeWaitingObserver([] {}); }},
        LoopOperation{"LinuxRunLoop::removeBeforeWaitingObserver",
                      [](LinuxRunLoop& loop) { loop.removeBeforeWaitingObserver(0); }},
        LoopOperation{"LinuxRunLoop::event", [](LinuxRunLoop& loop) { loop.event(); }}),
    [](const auto& info) { return info.param.name.substr(info.param.name.rfind(':') + 1); });

using TimerThreadRuleTest = ThreadCheckTest;

TEST_F(TimerThreadRuleTest, ATimerIsInvalidatedOnTheLoopsThreadOnly) {
  auto loop = LinuxRunLoop::create();
  ASSERT_NE(loop, nullptr);
  auto timer = loop->scheduleRepeatingTimer(1s, [] {});
  ASSERT_NE(timer, nullptr);
  EXPECT_DEATH(onOtherThread([&] { timer->invalidate(); }),
               "LinuxTimer::invalidate called on the wrong thread");
  // The abort above happened in another process, so this timer is still live here and can be
  // invalidated on the loop's thread.
  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
}

// The fake loop holds the same rule, both for scheduling and for invalidating its timers, with its
// own names in the messages.
TEST_F(TimerThreadRuleTest, TheFakeLoopKeepsItsTimersToItsOwnThread) {
  FakeClock clock;
  FakeRunLoop loop(clock);
  EXPECT_DEATH(onOtherThread([&] { loop.scheduleRepeatingTimer(1s, [] {}); }),
               "FakeRunLoop::scheduleRepeatingTimer called on the wrong thread");
  auto timer = loop.scheduleRepeatingTimer(1s, [] {});
  EXPECT_DEATH(onOtherThread([&] { timer->invalidate(); }),
               "FakeRunLoop::FakeTimer::invalidate called on the wrong thread");
  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
}

}  // namespace
}  // namespace hv::test
