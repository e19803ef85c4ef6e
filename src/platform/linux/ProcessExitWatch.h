// ProcessExitWatch: calls back on a run loop when one process ends.
//
// It watches a pidfd of the process as an I/O source on an sd-event loop; the
// kernel makes the pidfd readable when the process exits, so no polling is
// involved. The pidfd is one that the caller already holds (the process
// table's), shared for as long as the watch lives, so a watched process
// costs no second descriptor. The callback runs at most once, on the loop's
// thread.
#pragma once

#include <sys/types.h>
#include <systemd/sd-event.h>

#include <functional>
#include <memory>

#include "base/ThreadChecker.h"
#include "platform/linux/ProcessHandle.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

class ProcessExitWatch {
 public:
  // Starts watching the process of `process`. Answers nullptr when the
  // source cannot be added. `onExit` may destroy the watch. Does not block.
  // The loop's thread only.
  static std::unique_ptr<ProcessExitWatch> start(sd_event* event,
                                                 std::shared_ptr<const ProcessHandle> process,
                                                 std::function<void()> onExit);

  // Removes the source and lets go of the pidfd. The loop's thread only.
  ~ProcessExitWatch();
  ProcessExitWatch(const ProcessExitWatch&) = delete;
  ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

 private:
  ProcessExitWatch(std::shared_ptr<const ProcessHandle> process, std::function<void()> onExit);
  static int onReadable(sd_event_source* source, int fd, std::uint32_t events, void* userdata);

  // Keeps the descriptor open while the source uses it.
  std::shared_ptr<const ProcessHandle> process_;
  std::function<void()> onExit_;
  EventSource source_;
  // Bound to the loop's thread, where start() runs.
  HV_THREAD_CHECKER(loopThread_);
};

}  // namespace hv
