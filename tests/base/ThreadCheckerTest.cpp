// The thread-affinity checks: a checker's binding, detaching and rebinding,
// and the main thread's check, which abort with the operation's name when
// called from another thread. The checks exist only where HV_CHECK_THREADS is
// on (Debug and sanitizer builds); elsewhere these tests skip, and a checker
// is shown to take no room. (The run loops' own rules are tested with the
// platform.)
#include <gtest/gtest.h>

#include <type_traits>

#include "base/ThreadChecker.h"
#include "support/ThreadCheckTest.h"

namespace hv::test {
namespace {

// An object with one operation bound to a thread, as a class of the agent
// would declare it.
class Guarded {
 public:
  void touch() { HV_CHECK_THREAD(thread_, "Guarded::touch"); }
  void handOver() { HV_DETACH_THREAD(thread_); }

 private:
  HV_THREAD_CHECKER(thread_);
};

struct OnlyAChecker {
  HV_THREAD_CHECKER(thread_);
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
  HV_CHECK_MAIN_THREAD("mainOnly");
  EXPECT_DEATH(onOtherThread([] { HV_CHECK_MAIN_THREAD("mainOnly"); }),
               "mainOnly called on the wrong thread");
}

}  // namespace
}  // namespace hv::test
