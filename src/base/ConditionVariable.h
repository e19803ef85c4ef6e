// ConditionVariable: waits for a change made under a Mutex.
//
// The waits take the mutex the caller holds and hold it again when they
// return; as with any condition variable, a wait may end without a notify,
// so test the condition in a loop:
//
//   MutexLock lock(mutex_);
//   while (queue_.empty() && !stopping_) changed_.wait(mutex_);
#pragma once

#include <chrono>
#include <condition_variable>

#include "base/Mutex.h"

namespace hv {

class ConditionVariable {
 public:
  // Blocks until notified (or woken spuriously). The thread holding `mutex`.
  void wait(Mutex& mutex) HV_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    changed_.wait(lock);
    lock.release();
  }

  // Blocks until notified or `deadline` passes; answers NO when it passed.
  // The thread holding `mutex`.
  template <typename Clock, typename Duration>
  bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
      HV_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool notified = changed_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }

  // Blocks until notified or `timeout` passes; answers NO when it passed.
  // The thread holding `mutex`.
  template <typename Rep, typename Period>
  bool waitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout) HV_REQUIRES(mutex) {
    return waitUntil(mutex, std::chrono::steady_clock::now() + timeout);
  }

  // Wakes one waiter, or all. Any thread, with or without the mutex.
  void notifyOne() noexcept { changed_.notify_one(); }
  void notifyAll() noexcept { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace hv
