// The socket server's thread rules: its shared slot belongs to the main
// thread, and start() runs on a thread of its own. The checks exist only
// where HV_CHECK_THREADS is on (Debug and sanitizer builds); elsewhere these
// tests skip.
#include <gtest/gtest.h>

#include <thread>

#include "base/ThreadChecker.h"
#include "ipc/hSocketServerImpl.h"
#include "support/ThreadCheckTest.h"

namespace hv::test {
namespace {

using SocketThreadRuleTest = ThreadCheckTest;

TEST_F(SocketThreadRuleTest, TheSharedSlotIsTheMainThreads) {
  EXPECT_NE(hSocketServerImpl::shareInstance(), nullptr);
  hSocketServerImpl::releaseSharedInstance();
  EXPECT_DEATH(std::thread([] { hSocketServerImpl::shareInstance(); }).join(),
               "^hv: hSocketServerImpl::shareInstance called on the wrong thread\n");
  EXPECT_DEATH(std::thread([] { hSocketServerImpl::releaseSharedInstance(); }).join(),
               "^hv: hSocketServerImpl::releaseSharedInstance called on the wrong thread\n");
}

TEST_F(SocketThreadRuleTest, TheServerNeverRunsOnTheMainThread) {
  hSocketServerImpl server;
  EXPECT_DEATH(server.start(), "^hv: hSocketServerImpl::start called on the wrong thread\n");
}

}  // namespace
}  // namespace hv::test
