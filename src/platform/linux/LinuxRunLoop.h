// LinuxRunLoop: the main thread's run loop, on sd-event.
//
// The loop belongs to the thread that creates it. Timers and the bus
// connections of the other Linux services are sources on its sd_event; work
// queued from other threads reaches it through an eventfd. By default SIGTERM
// and SIGINT are blocked on the creating thread (so on every thread it starts
// later) and end run() like stop() does; a loop made without catching them
// leaves the signals alone until catchTerminationSignals().
#pragma once

#include <systemd/sd-event.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "base/Mutex.h"
#include "base/ScopedFd.h"
#include "base/ThreadChecker.h"
#include "platform/RunLoop.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

class LinuxRunLoop : public RunLoop {
 public:
  enum class TerminationSignals { Catch, Leave };

  // Makes the loop for the calling thread, catching SIGTERM and SIGINT from
  // now on or leaving them alone. Does not block. Answers nullptr when
  // sd-event or the eventfd cannot be set up.
  static std::unique_ptr<LinuxRunLoop> create(
      TerminationSignals signals = TerminationSignals::Catch);
  ~LinuxRunLoop() override;
  LinuxRunLoop(const LinuxRunLoop&) = delete;
  LinuxRunLoop& operator=(const LinuxRunLoop&) = delete;

  // See RunLoop. Ticks are due within about a millisecond of their time.
  // Answers nullptr when sd-event refuses the timer. Loop's thread only.
  std::shared_ptr<Timer> scheduleRepeatingTimer(std::chrono::nanoseconds interval,
                                                std::function<void()> fire) override;

  // Queues `work` and wakes the loop; never waits. Any thread. Work queued
  // while the loop is not running runs at the next run().
  void performOnMainThread(std::function<void()> work) override;

  // Dispatches events on the calling thread (the loop's) until stop(),
  // SIGTERM or SIGINT. Answers 0 after such a stop, 1 when sd-event fails.
  // May be called again after it returned.
  int run() override;

  // Makes run() return once the handler now running has returned. Any thread.
  void stop() override;

  // Calls `observer` every time the loop has dispatched an event, before it
  // waits for the next one (a "before waiting" observer): work that must
  // follow whatever woke the loop, but not run under its handler, then costs
  // no wake-up of its own. Answers the key for removeBeforeWaitingObserver().
  // Loop's thread only.
  std::size_t addBeforeWaitingObserver(std::function<void()> observer);

  // Stops calling the observer, also when it is removed by another observer
  // in the same round. Loop's thread only.
  void removeBeforeWaitingObserver(std::size_t key);

  // Blocks SIGTERM and SIGINT on the loop's thread and makes them end run(),
  // until releaseTerminationSignals(). Answers NO when sd-event refuses.
  // Loop's thread only; does not block.
  bool catchTerminationSignals();

  // Gives SIGTERM and SIGINT back: unblocked on the loop's thread, with their
  // own effect again. Loop's thread only; does not block.
  void releaseTerminationSignals();

  // Whether the calling thread is the loop's thread. Any thread.
  bool isLoopThread() const { return std::this_thread::get_id() == owner_; }

  // The time now on CLOCK_MONOTONIC, the clock of the loop's timers, in
  // microseconds. Does not block; any thread.
  static std::uint64_t monotonicNowUsec();

  // The underlying loop, for the other Linux services to attach sources to.
  // Loop's thread only.
  sd_event* event() const {
    HV_CHECK_CALLED_ON(isLoopThread());
    return event_.get();
  }

 private:
  LinuxRunLoop() = default;
  bool attachSources(TerminationSignals signals);
  void wake();
  void runQueuedWork();
  void runBeforeWaitingObservers();
  static int onWake(sd_event_source* source, int fd, std::uint32_t events, void* userdata);
  static int onSignal(sd_event_source* source, const struct signalfd_siginfo* info, void* userdata);

  std::thread::id owner_ = std::this_thread::get_id();
  // Declared in the order they are made: they go in the reverse one.
  Event event_;
  ScopedFd wakeFd_;
  EventSource wakeSource_;
  EventSource termSource_;
  EventSource intSource_;
  std::atomic<bool> stopRequested_{false};
  Mutex queueMutex_;
  std::deque<std::function<void()>> queue_ HV_GUARDED_BY(queueMutex_);
  std::map<std::size_t, std::function<void()>> beforeWaitingObservers_;
  std::size_t nextObserverKey_ = 0;
};

}  // namespace hv
