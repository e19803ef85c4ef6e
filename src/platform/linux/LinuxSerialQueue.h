// LinuxSerialQueue: a SerialQueue on one worker thread of its own.
//
// The thread is started when the queue is made and takes the work in
// queueing order; it is the only thread that runs the queue's work. Make
// the queue on the main thread after the run loop, so that the thread
// inherits the run loop's blocked SIGTERM and SIGINT and never takes them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "base/ConditionVariable.h"
#include "platform/SerialQueue.h"

namespace hv {

class LinuxSerialQueue : public SerialQueue {
 public:
  // Starts the worker thread. Does not block. Answers nullptr when no
  // thread can be made.
  static std::unique_ptr<LinuxSerialQueue> create();

  // finish(). The owner ends any wait of the work in progress first.
  ~LinuxSerialQueue() override;
  LinuxSerialQueue(const LinuxSerialQueue&) = delete;
  LinuxSerialQueue& operator=(const LinuxSerialQueue&) = delete;

  // See SerialQueue. Does not block; any thread.
  void async(std::function<void()> work) override;

  // Drops the work not yet begun and makes the thread end once the work in
  // progress (if any) returns; later work is dropped. Does not block; any
  // thread.
  void stop();

  // stop(), then waits for the thread to end. Blocks until the work in
  // progress has returned. The owner's thread only (never the queue's).
  void finish();

 private:
  LinuxSerialQueue() = default;
  void runWork();

  Mutex mutex_;
  ConditionVariable workQueued_;
  std::deque<std::function<void()>> queue_ HV_GUARDED_BY(mutex_);
  bool stopped_ HV_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace hv
