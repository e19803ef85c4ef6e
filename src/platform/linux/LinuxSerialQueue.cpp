#include "platform/linux/LinuxSerialQueue.h"

#include <system_error>

#include "base/ThreadChecker.h"

namespace hv {

std::unique_ptr<LinuxSerialQueue> LinuxSerialQueue::create() {
  std::unique_ptr<LinuxSerialQueue> queue(new LinuxSerialQueue());
  try {
    queue->thread_ = std::thread([raw = queue.get()] { raw->runWork(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return queue;
}

LinuxSerialQueue::~LinuxSerialQueue() { finish(); }

void LinuxSerialQueue::finish() {
  HV_CHECK_CALLED_ON(std::this_thread::get_id() != thread_.get_id(), "LinuxSerialQueue::finish");
  stop();
  if (thread_.joinable()) thread_.join();
}

void LinuxSerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    queue_.push_back(std::move(work));
  }
  workQueued_.notify_one();
}

void LinuxSerialQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_.clear();
  }
  workQueued_.notify_one();
}

void LinuxSerialQueue::runWork() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      workQueued_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace hv
