// RunLoop: the main thread's event loop, its timers, and work queued onto it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace hv {

// A repeating timer made by RunLoop::scheduleRepeatingTimer.
class Timer {
 public:
  virtual ~Timer() = default;
  // Stops the timer for good: it never fires again. Main thread only.
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

class RunLoop {
 public:
  virtual ~RunLoop() = default;

  // Schedules `fire` every `interval` on this run loop. The first tick comes
  // one interval after scheduling. A tick that is late because a handler
  // blocked fires once, never once per missed interval. Does not block; main
  // thread only. The timer stops when invalidated or when its handle dies.
  virtual std::shared_ptr<Timer> scheduleRepeatingTimer(std::chrono::nanoseconds interval,
                                                        std::function<void()> fire) = 0;

  // Queues `work` to run on the run loop's thread and returns without
  // waiting. Callable from any thread.
  virtual void performOnMainThread(std::function<void()> work) = 0;

  // Runs the loop on the calling thread until stop() is called (or, for the
  // real loop, until SIGTERM or SIGINT arrives). Answers 0 after a clean stop.
  virtual int run() = 0;

  // Makes run() return after the handler now running. Any thread.
  virtual void stop() = 0;
};

}  // namespace hv
