// ProcessExitWatch: calls back on a run loop when one process ends.
//
// It holds a pidfd of the process as an I/O source on an sd-event loop; the
// kernel makes the pidfd readable when the process exits, so no polling is
// involved. The callback runs at most once, on the loop's thread.
#pragma once

#include <sys/types.h>
#include <systemd/sd-event.h>

#include <functional>
#include <memory>

#include "platform/ThreadChecker.h"

namespace hv {

class ProcessExitWatch {
 public:
  // Starts watching `pid`. Answers nullptr when the process no longer
  // exists or the source cannot be added. `onExit` may destroy the watch.
  // Does not block. The loop's thread only.
  static std::unique_ptr<ProcessExitWatch> start(sd_event* event, pid_t pid,
                                                 std::function<void()> onExit);

  // Removes the source and closes the pidfd. The loop's thread only.
  ~ProcessExitWatch();
  ProcessExitWatch(const ProcessExitWatch&) = delete;
  ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

 private:
  explicit ProcessExitWatch(std::function<void()> onExit);
  static int onReadable(sd_event_source* source, int fd, std::uint32_t events, void* userdata);

  std::function<void()> onExit_;
  sd_event_source* source_ = nullptr;
  // Bound to the loop's thread, where start() runs.
  HV_THREAD_CHECKER(loopThread_);
};

}  // namespace hv
