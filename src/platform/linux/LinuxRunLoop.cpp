#include "platform/linux/LinuxRunLoop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "base/ThreadChecker.h"
#include "platform/linux/LinuxTimer.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

std::unique_ptr<LinuxRunLoop> LinuxRunLoop::create(TerminationSignals signals) {
  std::unique_ptr<LinuxRunLoop> loop(new LinuxRunLoop());
  if (!loop->attachSources(signals)) return nullptr;
  return loop;
}

bool LinuxRunLoop::attachSources(TerminationSignals signals) {
  sd_event* event = nullptr;
  if (sd_event_new(&event) < 0) return false;
  event_.reset(event);
  wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeFd_) return false;
  sd_event_source* wake = nullptr;
  if (sd_event_add_io(event, &wake, wakeFd_.get(), EPOLLIN, &LinuxRunLoop::onWake, this) < 0)
    return false;
  wakeSource_.reset(wake);
  return signals == TerminationSignals::Leave || catchTerminationSignals();
}

bool LinuxRunLoop::catchTerminationSignals() {
  HV_CHECK_CALLED_ON(isLoopThread());
  if (termSource_) return true;
  // SD_EVENT_SIGNAL_PROCMASK blocks the signal on this thread for as long as
  // the source lives, so that it is read from the loop instead of ending the
  // process.
  sd_event_source* term = nullptr;
  sd_event_source* interrupt = nullptr;
  const bool added =
      sd_event_add_signal(event_.get(), &term, SIGTERM | SD_EVENT_SIGNAL_PROCMASK,
                          &LinuxRunLoop::onSignal, this) >= 0 &&
      sd_event_add_signal(event_.get(), &interrupt, SIGINT | SD_EVENT_SIGNAL_PROCMASK,
                          &LinuxRunLoop::onSignal, this) >= 0;
  termSource_.reset(term);
  intSource_.reset(interrupt);
  if (added) return true;
  releaseTerminationSignals();
  return false;
}

void LinuxRunLoop::releaseTerminationSignals() {
  HV_CHECK_CALLED_ON(isLoopThread());
  intSource_.reset();
  termSource_.reset();
}

LinuxRunLoop::~LinuxRunLoop() = default;

std::shared_ptr<Timer> LinuxRunLoop::scheduleRepeatingTimer(std::chrono::nanoseconds interval,
                                                            std::function<void()> fire) {
  HV_CHECK_CALLED_ON(isLoopThread());
  return LinuxTimer::schedule(event_.get(), interval, std::move(fire));
}

void LinuxRunLoop::performOnMainThread(std::function<void()> work) {
  {
    MutexLock lock(queueMutex_);
    queue_.push_back(std::move(work));
  }
  wake();
}

int LinuxRunLoop::run() {
  HV_CHECK_CALLED_ON(isLoopThread());
  stopRequested_ = false;
  while (!stopRequested_) {
    if (sd_event_run(event_.get(), UINT64_MAX) < 0) return 1;
    runBeforeWaitingObservers();
  }
  return 0;
}

std::size_t LinuxRunLoop::addBeforeWaitingObserver(std::function<void()> observer) {
  HV_CHECK_CALLED_ON(isLoopThread());
  beforeWaitingObservers_.emplace(nextObserverKey_, std::move(observer));
  return nextObserverKey_++;
}

void LinuxRunLoop::removeBeforeWaitingObserver(std::size_t key) {
  HV_CHECK_CALLED_ON(isLoopThread());
  beforeWaitingObservers_.erase(key);
}

// An observer may add or remove observers: each is looked up afresh.
void LinuxRunLoop::runBeforeWaitingObservers() {
  for (auto it = beforeWaitingObservers_.begin(); it != beforeWaitingObservers_.end();) {
    const std::size_t key = it->first;
    auto observer = it->second;
    observer();
    it = beforeWaitingObservers_.upper_bound(key);
  }
}

void LinuxRunLoop::stop() {
  stopRequested_ = true;
  wake();
}

std::uint64_t LinuxRunLoop::monotonicNowUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void LinuxRunLoop::wake() {
  const std::uint64_t one = 1;
  // Fails only when the counter is saturated, which already means "awake".
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
}

int LinuxRunLoop::onWake(sd_event_source*, int fd, std::uint32_t, void* userdata) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
  static_cast<LinuxRunLoop*>(userdata)->runQueuedWork();
  return 0;
}

// Runs the work queued so far (work queued meanwhile waits for the next
// wake-up, so a handler that queues itself cannot starve the timers). After a
// stop() the rest goes back to the head of the queue for the next run().
void LinuxRunLoop::runQueuedWork() {
  std::deque<std::function<void()>> batch;
  {
    MutexLock lock(queueMutex_);
    batch.swap(queue_);
  }
  while (!batch.empty()) {
    auto work = std::move(batch.front());
    batch.pop_front();
    work();
    if (stopRequested_ && !batch.empty()) {
      MutexLock lock(queueMutex_);
      queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                    std::make_move_iterator(batch.end()));
      wake();
      return;
    }
  }
}

int LinuxRunLoop::onSignal(sd_event_source*, const struct signalfd_siginfo*, void* userdata) {
  static_cast<LinuxRunLoop*>(userdata)->stopRequested_ = true;
  return 0;
}

}  // namespace hv
