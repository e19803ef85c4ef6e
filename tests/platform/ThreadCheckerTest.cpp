// The thread-affinity checks: a checker's binding, detaching and rebinding,
// and the run loop's entry points, which abort with the operation's name
// (taken from the function the check is written in) when called from a
// thread other than the loop's. The checks exist only where
// HV_CHECK_THREADS is on (Debug and sanitizer builds); elsewhere these tests
// skip, and a checker is shown to take no room.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "base/ThreadChecker.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeRunLoop.h"
#include "platform/linux/LinuxRunLoop.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// An object with one operation bound to a thread, as a class of the agent
// would declare it.
class Guarded {
 public:
  void touch() { HV_CHECK_THREAD(thread_); }
  void handOver() { HV_DETACH_THREAD(thread_); }

 private:
  HV_THREAD_CHECKER(thread_);
};

struct OnlyAChecker {
  HV_THREAD_CHECKER(thread_);
};

void onOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

void mainOnly() { HV_CHECK_MAIN_THREAD(); }

// The names the checks give, from the signatures GCC's source_location and
// clang's __PRETTY_FUNCTION__ spell.
TEST(OperationName, IsTheQualifiedNameWithoutTypesParametersOrTheProjectsNamespaces) {
  struct Case {
    const char* signature;
    const char* name;
  };
  const Case cases[] = {
      {"int hv::LinuxRunLoop::run()", "LinuxRunLoop::run"},
      {"virtual void hv::FakeRunLoop::FakeTimer::invalidate()",
       "FakeRunLoop::FakeTimer::invalidate"},
      {"hv::LinuxPlatform::~LinuxPlatform()", "LinuxPlatform::~LinuxPlatform"},
      {"static std::shared_ptr<hv::hSocketServerImpl> hv::hSocketServerImpl::shareInstance()",
       "hSocketServerImpl::shareInstance"},
      {"std::function<void(int)> hv::Foo::handler() const", "Foo::handler"},
      {"unsigned long long hv::Foo::ticks(std::map<int, int>&)", "Foo::ticks"},
      {"sd_event *hv::LinuxRunLoop::event()", "LinuxRunLoop::event"},
      {"sd_event* hv::LinuxRunLoop::event()", "LinuxRunLoop::event"},
      {"const std::string &hv::Foo::name() const", "Foo::name"},
      {"int hv::NSApplicationMain(int, char**)", "NSApplicationMain"},
      {"void hv::test::{anonymous}::mainOnly()", "mainOnly"},
      {"void hv::test::(anonymous namespace)::mainOnly()", "mainOnly"},
      {"hv::Foo::bar()::<lambda()>", "Foo::bar"},
      {"auto hv::Foo::bar()::(anonymous class)::operator()() const", "Foo::bar"},
      {"void hvplugin::Host::run()", "Host::run"},
      {"main", "main"},
  };
  for (const Case& c : cases) EXPECT_EQ(operationName(c.signature), c.name) << c.signature;
}

// Skips the test where the checks are compiled out; runs death tests in a
// fresh process, since these tests start threads.
class ThreadCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HV_CHECK_THREADS) GTEST_SKIP() << "thread checks are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST(ThreadCheckerCost, AnObjectWithOnlyACheckerIsEmptyWhenChecksAreOff) {
  if (HV_CHECK_THREADS) GTEST_SKIP() << "thread checks are on in this build";
  EXPECT_TRUE(std::is_empty_v<OnlyAChecker>);
}

using ThreadCheckerTest = ThreadCheckTest;

TEST_F(ThreadCheckerTest, TheMakingThreadPassesAndAnotherAborts) {
  Guarded guarded;
  guarded.touch();
  EXPECT_DEATH(onOtherThread([&] { guarded.touch(); }),
               "^hv: Guarded::touch called on the wrong thread\n");
}

TEST_F(ThreadCheckerTest, AfterDetachTheFirstThreadToCheckOwnsIt) {
  Guarded guarded;
  guarded.handOver();
  onOtherThread([&] { guarded.touch(); });
  EXPECT_DEATH(guarded.touch(), "Guarded::touch called on the wrong thread");
}

TEST_F(ThreadCheckerTest, ADetachedCheckerCanBeHandedBack) {
  Guarded guarded;
  onOtherThread([&] { guarded.handOver(); });
  guarded.touch();
  EXPECT_DEATH(onOtherThread([&] { guarded.touch(); }), "Guarded::touch");
}

TEST_F(ThreadCheckerTest, MainThreadChecksPassOnlyOnTheProcesssFirstThread) {
  mainOnly();
  EXPECT_DEATH(onOtherThread(mainOnly), "^hv: mainOnly called on the wrong thread\n");
}

// The run loop's operations that its header keeps to the loop's thread.
struct LoopOperation {
  std::string name;
  std::function<void(LinuxRunLoop&)> call;
};

std::ostream& operator<<(std::ostream& out, const LoopOperation& operation) {
  return out << operation.name;
}

class LoopThreadRuleTest : public ThreadCheckTest,
                           public ::testing::WithParamInterface<LoopOperation> {};

TEST_P(LoopThreadRuleTest, AbortsWithTheOperationsNameOffTheLoopsThread) {
  auto loop = LinuxRunLoop::create();
  ASSERT_NE(loop, nullptr);
  EXPECT_DEATH(onOtherThread([&] { GetParam().call(*loop); }),
               "^hv: " + GetParam().name + " called on the wrong thread\n");
}

TEST_P(LoopThreadRuleTest, PassesOnTheLoopsThread) {
  auto loop = LinuxRunLoop::create();
  ASSERT_NE(loop, nullptr);
  loop->performOnMainThread([&] { loop->stop(); });
  GetParam().call(*loop);
}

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
  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
}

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
