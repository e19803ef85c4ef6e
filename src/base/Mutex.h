// Mutex: a std::mutex that Clang's thread-safety analysis knows as a lock,
// and MutexLock, which holds one for a scope.
//
//   Mutex mutex_;
//   std::vector<int> items_ HV_GUARDED_BY(mutex_);
//   ...
//   MutexLock lock(mutex_);
//   items_.push_back(1);
//
// Wait for a condition with ConditionVariable (base/ConditionVariable.h).
#pragma once

#include <mutex>

#include "base/ThreadAnnotations.h"

namespace hv {

class HV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the calling thread holds the mutex. Any thread that does
  // not hold it already.
  void lock() HV_ACQUIRE() { mutex_.lock(); }
  // Lets the mutex go. The holding thread only.
  void unlock() HV_RELEASE() { mutex_.unlock(); }
  // Takes the mutex when it is free and answers YES; NO at once otherwise.
  bool try_lock() HV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // Tells the analysis that the caller holds the mutex where it cannot see
  // it (a callback run under the lock). Checks nothing at run time.
  void assertHeld() const HV_ASSERT_CAPABILITY(this) {}

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

class HV_SCOPED_CAPABILITY MutexLock {
 public:
  // Blocks until `mutex` is held; lets it go at the end of the scope.
  explicit MutexLock(Mutex& mutex) HV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() HV_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace hv
