// FakeSerialQueue: holds queued work until a test runs it, so that a test
// decides when the "sending thread" catches up and can look at everything
// else that happens while work is pending.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "base/Mutex.h"
#include "platform/SerialQueue.h"

namespace hv {

class FakeSerialQueue : public SerialQueue {
 public:
  // Keeps `work` for drain(). Does not block; any thread.
  void async(std::function<void()> work) override;

  // Runs the queued work in queueing order on the calling thread, including
  // work queued by the work it runs. Answers how many items ran.
  std::size_t drain();

  // How many items wait for drain().
  std::size_t pending() const;

 private:
  mutable Mutex mutex_;
  std::deque<std::function<void()>> queue_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv
