// ThreadCheckTest: the fixture of the tests of the thread-affinity checks.
// It skips a test where the checks are compiled out (HV_CHECK_THREADS off:
// neither Debug nor a sanitizer build) and runs death tests in a fresh
// process, since these tests start threads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/ThreadChecker.h"

namespace hv::test {

class ThreadCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HV_CHECK_THREADS) GTEST_SKIP() << "thread checks are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Runs `work` on a new thread and waits for it to end.
inline void onOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

}  // namespace hv::test
