// SerialQueue: work that runs off the main thread, one item after another
// in the order it was queued (first in, first out), like a serial dispatch
// queue.
#pragma once

#include <functional>

namespace hv {

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;

  // Queues `work` to run after everything queued before it, on the queue's
  // own thread, and returns without waiting. Work may block as long as it
  // needs; it holds up only the work queued after it. Work must capture
  // values, not objects that may be gone by the time it runs. Work queued
  // after the queue has stopped is dropped. Does not block; any thread.
  virtual void async(std::function<void()> work) = 0;
};

}  // namespace hv
