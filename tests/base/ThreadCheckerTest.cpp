// The thread-affinity checks: a checker's binding, detaching and rebinding,
// and the main thread's check, which abort with the operation's name (taken
// from the function the check is written in) when called from another
// thread. The checks exist only where HV_CHECK_THREADS is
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
  void touch() { HV_CHECK_THREAD(thread_); }
  void handOver() { HV_DETACH_THREAD(thread_); }

 private:
  HV_THREAD_CHECKER(thread_);
};

struct OnlyAChecker {
  HV_THREAD_CHECKER(thread_);
};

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

}  // namespace
}  // namespace hv::test
