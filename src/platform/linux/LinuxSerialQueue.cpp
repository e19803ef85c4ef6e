/*
 * Runs queued closures one at a time, in order, on a single worker thread. async() appends under
 * the mutex and signals the worker, and runWork() waits until there is work or a stop. stop()
 * clears the queue so that pending work never starts. finish() stops the queue and joins the
 * thread.
 */
#include "platform/linux/LinuxSerialQueue.h"

#include <system_error>

#include "base/ThreadChecker.h"

namespace hv {

std::unique_ptr<LinuxSerialQueue> LinuxSerialQueue::create() {
  std::unique_ptr<LinuxSerialQueue> queue(new LinuxSerialQueue());
  try {
    // The thread holds a raw pointer; the object outlives it because the destructor joins.
    queue->thread_ = std::thread([raw = queue.get()] { raw->runWork(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return queue;
}

LinuxSerialQueue::~LinuxSerialQueue() { finish(); }

void LinuxSerialQueue::finish() {
  // A thread cannot join itself.
  HV_CHECK_CALLED_ON(std::this_thread::get_id() != thread_.get_id());
  stop();
  if (thread_.joinable()) thread_.join();
}

void LinuxSerialQueue::async(std::function<void()> work) {
  {
    MutexLock lock(mutex_);
    // After a stop, work is dropped silently.
    if (stopped_) return;
    queue_.push_back(std::move(work));
  }
  workQueued_.notifyOne();
}

void LinuxSerialQueue::stop() {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    queue_.clear();
  }
  workQueued_.notifyOne();
}

void LinuxSerialQueue::runWork() {
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(mutex_);
      while (!stopped_ && queue_.empty()) workQueued_.wait(mutex_);
      // Checked first, so a stop wins over any work still queued.
      if (stopped_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so async() and stop() never wait for the work.
    work();
  }
}

}  // namespace hv
