// The Linux serial queue: one thread of its own, first in first out, and a
// stop that drops what has not begun.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/LinuxSerialQueue.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// The queue's thread appends under the mutex while the test thread reads the vectors afterwards,
// so both sides take the same lock.
TEST(SerialQueueTest, RunsTheWorkInQueueingOrderOnOneThreadOfItsOwn) {
  auto queue = LinuxSerialQueue::create();
  ASSERT_NE(queue, nullptr);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 50; ++i)
    queue->async([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  // An empty task queued between the numbered work and the completion signal.
  queue->async([] {});
  std::promise<void> done;
  // Queued last, so in a first-in-first-out queue this task becomes ready only after all 50
  // numbered tasks have run.
  queue->async([&] { done.set_value(); });
  // The five-second bound turns a stalled queue into a failed assertion instead of a hung test.
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);

  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (const auto id : threads) {
    EXPECT_EQ(id, threads.front());
    // Each task ran on one shared thread that is not the test's own thread.
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SerialQueueTest, FinishLetsTheWorkInProgressEndAndDropsTheRest) {
  auto queue = LinuxSerialQueue::create();
  ASSERT_NE(queue, nullptr);
  std::promise<void> started;
  std::promise<void> release;
  bool laterRan = false;
  // The first task blocks until released, so the second task is still queued and not yet begun
  // when stop is called.
  queue->async([&] {
    started.set_value();
    release.get_future().wait();
  });
  queue->async([&] { laterRan = true; });
  ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
  // Stop comes while the first task is still blocked on the release promise; only after that does
  // the task get released.
  queue->stop();
  release.set_value();
  // Finish returns once the running task has ended; the queued task that never began is dropped
  // rather than run.
  queue->finish();
  // Work handed to the queue after finish must not run either, so the flag stays false.
  queue->async([&] { laterRan = true; });
  EXPECT_FALSE(laterRan);
}

}  // namespace
}  // namespace hv::test
