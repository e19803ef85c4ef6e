// FakeRunLoop: a run loop whose time a test advances tick by tick.
//
// Timers fire when the test advances time past their deadline; the clock
// given at construction moves with the loop's time. Work queued with
// performOnMainThread (from any thread) runs when the test drains the queue,
// advances time, or runs the loop.
#pragma once

#include <chrono>
#include <deque>
#include <vector>

#include "base/ConditionVariable.h"
#include "base/ThreadChecker.h"
#include "platform/RunLoop.h"
#include "platform/fake/FakeClock.h"

namespace hv {

class FakeRunLoop : public RunLoop {
 public:
  explicit FakeRunLoop(FakeClock& clock) : clock_(clock) {}

  std::shared_ptr<Timer> scheduleRepeatingTimer(std::chrono::nanoseconds interval,
                                                std::function<void()> fire) override;
  void performOnMainThread(std::function<void()> work) override;
  // Runs queued work as it arrives until stop(); for tests whose other
  // threads queue work. Time does not move.
  int run() override;
  void stop() override;

  // Moves time forward by `duration`, firing every timer deadline that falls
  // inside it in order, and the queued work before each tick.
  void advance(std::chrono::nanoseconds duration);
  // Like advance, but a timer whose deadlines were passed several times fires
  // once at the end, as after a handler that blocked the loop.
  void jump(std::chrono::nanoseconds duration);
  // Runs the queued work now; answers how many items ran.
  int drain();
  // Waits up to `timeout` of real time for queued work, then drains it.
  int waitAndDrain(std::chrono::milliseconds timeout);

  std::size_t activeTimerCount() const;
  std::chrono::nanoseconds elapsed() const { return now_; }

 private:
  class FakeTimer;
  FakeTimer* nextDue(std::chrono::nanoseconds limit, std::shared_ptr<FakeTimer>& hold);

  FakeClock& clock_;
  std::chrono::nanoseconds now_{0};
  std::vector<std::weak_ptr<FakeTimer>> timers_;
  mutable Mutex queueMutex_;
  ConditionVariable queueChanged_;
  std::deque<std::function<void()>> queue_ HV_GUARDED_BY(queueMutex_);
  bool stopped_ HV_GUARDED_BY(queueMutex_) = false;
  // Bound to the thread that makes the loop: the test's main thread.
  HV_THREAD_CHECKER(loopThread_);
};

}  // namespace hv
