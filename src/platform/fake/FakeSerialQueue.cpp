/*
 * Keeps work in a mutex-guarded deque until drain() pops items one by one and runs each outside
 * the lock. Running work can therefore queue more, and the same drain runs that too.
 */
#include "platform/fake/FakeSerialQueue.h"

namespace hv {

void FakeSerialQueue::async(std::function<void()> work) {
  MutexLock lock(mutex_);
  queue_.push_back(std::move(work));
}

std::size_t FakeSerialQueue::drain() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

std::size_t FakeSerialQueue::pending() const {
  MutexLock lock(mutex_);
  return queue_.size();
}

}  // namespace hv
