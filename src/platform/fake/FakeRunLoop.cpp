/*
 * Keeps virtual time in now_ and weak references to the timers. advance and jump move the
 * FakeClock by the same amount, fire the due timers and drain queued work between them. Queued
 * work sits in a mutex-guarded deque. run, drain and waitAndDrain pop it one item at a time and
 * run each item outside the lock, so work may queue more work.
 */
#include "platform/fake/FakeRunLoop.h"

namespace hv {

class FakeRunLoop::FakeTimer : public Timer {
 public:
  FakeTimer(std::chrono::nanoseconds interval, std::chrono::nanoseconds firstDeadline,
            std::function<void()> fire)
      : interval(interval), deadline(firstDeadline), fire(std::move(fire)) {}
  void invalidate() override {
    HV_CHECK_THREAD(loopThread);
    valid = false;
  }
  bool isValid() const override { return valid; }

  std::chrono::nanoseconds interval;
  std::chrono::nanoseconds deadline;
  std::function<void()> fire;
  bool valid = true;
  // Bound to the loop's thread, where the timer is scheduled.
  HV_THREAD_CHECKER(loopThread);
};

std::shared_ptr<Timer> FakeRunLoop::scheduleRepeatingTimer(std::chrono::nanoseconds interval,
                                                           std::function<void()> fire) {
  HV_CHECK_THREAD(loopThread_);
  // The first deadline is one interval past the current virtual time: a timer scheduled at 2 s
  // with a 500 ms interval first fires at 2.5 s. Only a weak reference is kept, so dropping the
  // returned pointer ends the timer.
  auto timer = std::make_shared<FakeTimer>(interval, now_ + interval, std::move(fire));
  timers_.push_back(timer);
  return timer;
}

void FakeRunLoop::performOnMainThread(std::function<void()> work) {
  {
    MutexLock lock(queueMutex_);
    queue_.push_back(std::move(work));
  }
  queueChanged_.notifyAll();
}

int FakeRunLoop::run() {
  {
    MutexLock lock(queueMutex_);
    stopped_ = false;
  }
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(queueMutex_);
      while (!stopped_ && queue_.empty()) queueChanged_.wait(queueMutex_);
      if (stopped_) return 0;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void FakeRunLoop::stop() {
  {
    MutexLock lock(queueMutex_);
    stopped_ = true;
  }
  queueChanged_.notifyAll();
}

int FakeRunLoop::drain() {
  int count = 0;
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(queueMutex_);
      if (queue_.empty()) return count;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++count;
  }
}

int FakeRunLoop::waitAndDrain(std::chrono::milliseconds timeout) {
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(queueMutex_);
    // Rechecks the queue after each wakeup. The scope releases the lock before drain(), which
    // takes it again itself.
    while (queue_.empty() && queueChanged_.waitUntil(queueMutex_, deadline)) {
    }
  }
  return drain();
}

FakeRunLoop::FakeTimer* FakeRunLoop::nextDue(std::chrono::nanoseconds limit,
                                             std::shared_ptr<FakeTimer>& hold) {
  FakeTimer* best = nullptr;
  for (auto& weak : timers_) {
    auto timer = weak.lock();
    // Dropped, invalidated and not-yet-due timers are skipped. The earliest deadline wins, and on
    // a tie the first timer in the list wins.
    if (!timer || !timer->valid || timer->deadline > limit) continue;
    if (best == nullptr || timer->deadline < best->deadline) {
      // hold keeps the chosen timer alive while it fires, since the list holds only weak
      // references.
      hold = timer;
      best = timer.get();
    }
  }
  return best;
}

void FakeRunLoop::advance(std::chrono::nanoseconds duration) {
  const auto end = now_ + duration;
  drain();
  std::shared_ptr<FakeTimer> hold;
  // Each pass fires the single earliest due timer and moves its deadline one interval later.
  // Starting from 0, a 1 s timer advanced by 3.5 s fires at 1, 2 and 3 s, with queued work drained
  // after each.
  while (FakeTimer* timer = nextDue(end, hold)) {
    clock_.advance(std::chrono::duration<double>(timer->deadline - now_).count());
    now_ = timer->deadline;
    timer->deadline += timer->interval;
    timer->fire();
    drain();
  }
  clock_.advance(std::chrono::duration<double>(end - now_).count());
  now_ = end;
  std::erase_if(timers_, [](const std::weak_ptr<FakeTimer>& weak) {
    auto timer = weak.lock();
    return !timer || !timer->valid;
  });
}

void FakeRunLoop::jump(std::chrono::nanoseconds duration) {
  clock_.advance(std::chrono::duration<double>(duration).count());
  now_ += duration;
  drain();
  // All due timers are collected first, then each fires once and is rescheduled one interval after
  // the new time. A 1 s timer jumped by 3.5 s fires once and next falls due at 4.5 s.
  std::vector<std::shared_ptr<FakeTimer>> due;
  for (auto& weak : timers_)
    if (auto timer = weak.lock(); timer && timer->valid && timer->deadline <= now_)
      due.push_back(timer);
  for (auto& timer : due) {
    timer->deadline = now_ + timer->interval;
    if (timer->valid) timer->fire();
    drain();
  }
}

std::size_t FakeRunLoop::activeTimerCount() const {
  std::size_t count = 0;
  for (const auto& weak : timers_)
    if (auto timer = weak.lock(); timer && timer->valid) ++count;
  return count;
}

}  // namespace hv
