// BusWait: waits on one sd-bus connection, dispatching what arrives on it
// (signals to their matches, replies to their callbacks), until a condition
// holds, a deadline passes, a set of processes has ended or the wait is
// cancelled. Nothing is polled: the thread sleeps in poll() on the bus, the
// processes' pidfds and a cancel descriptor.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/linux/ProcessHandle.h"

namespace hv {

class BusWait {
 public:
  enum class Outcome {
    // The condition holds.
    Done,
    // Every watched process has ended (and the condition does not hold).
    ProcessesEnded,
    TimedOut,
    Cancelled,
    // The bus connection failed.
    BusFailed,
  };

  // A wait on `bus` that also ends once `cancelled` is set and
  // `cancelDescriptor` (an eventfd that stays readable once written) is
  // readable. Both outlive the wait.
  BusWait(sd_bus* bus, const std::atomic<bool>& cancelled, int cancelDescriptor);

  // Also ends the wait once every one of `processes` has ended; none
  // watched (the default) never ends it so.
  void watchProcesses(std::vector<ProcessHandle> processes);

  // Dispatches the bus and sleeps until `done` answers YES (asked after
  // every dispatch), or until the watched processes have ended, the
  // monotonic clock passes `deadlineUsec`, or the wait is cancelled; the
  // condition wins over the others when both hold. Blocks for as long; the
  // thread that uses the bus only.
  Outcome until(const std::function<bool()>& done, std::uint64_t deadlineUsec);

  // Microseconds on CLOCK_MONOTONIC, the clock of deadlines. Any thread.
  static std::uint64_t nowUsec();

 private:
  bool processesEnded() const;
  // Sleeps until something may have changed or the deadline passes. NO when
  // poll() fails.
  bool sleep(std::uint64_t deadlineUsec);

  sd_bus* bus_;
  const std::atomic<bool>& cancelled_;
  int cancelDescriptor_;
  std::vector<ProcessHandle> processes_;
};

}  // namespace hv
