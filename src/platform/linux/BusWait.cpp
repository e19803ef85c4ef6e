/*
 * Waits on an sd-bus connection on the calling thread. until() drains the queued bus messages,
 * then checks the caller's condition, the cancel flag, the watched processes and the deadline, in
 * that order. If none of them ends the wait, sleep() blocks in poll() until bus traffic, the
 * cancel descriptor, a pidfd or the nearer deadline wakes it, and the cycle repeats.
 */
#include "platform/linux/BusWait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace hv {

BusWait::BusWait(sd_bus* bus, const std::atomic<bool>& cancelled, int cancelDescriptor)
    : bus_(bus), cancelled_(cancelled), cancelDescriptor_(cancelDescriptor) {}

void BusWait::watchProcesses(std::vector<ProcessHandle> processes) {
  processes_ = std::move(processes);
}

BusWait::Outcome BusWait::until(const std::function<bool()>& done, std::uint64_t deadlineUsec) {
  for (;;) {
    int processed = 0;
    // Dispatches until sd-bus reports nothing left (0) or an error (negative); the body is empty
    // because the work happens inside the call.
    while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (processed < 0) return Outcome::BusFailed;
    if (done()) return Outcome::Done;
    if (cancelled_) return Outcome::Cancelled;
    if (processesEnded()) return Outcome::ProcessesEnded;
    if (nowUsec() >= deadlineUsec) return Outcome::TimedOut;
    if (!sleep(deadlineUsec)) return Outcome::BusFailed;
  }
}

std::uint64_t BusWait::nowUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

bool BusWait::processesEnded() const {
  // An empty list never counts as ended, so a wait with no watched processes ends only in the
  // other ways.
  return !processes_.empty() && std::all_of(processes_.begin(), processes_.end(),
                                            [](const ProcessHandle& p) { return p.hasEnded(); });
}

bool BusWait::sleep(std::uint64_t deadlineUsec) {
  const int busEvents = sd_bus_get_events(bus_);
  if (busEvents < 0) return false;
  std::vector<pollfd> watched{{sd_bus_get_fd(bus_), static_cast<short>(busEvents), 0},
                              {cancelDescriptor_, POLLIN, 0}};
  for (const ProcessHandle& process : processes_)
    if (!process.hasEnded()) watched.push_back({process.descriptor(), POLLIN, 0});
  // sd-bus's own deadline (a call's timeout), on the same clock.
  std::uint64_t busDeadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus_, &busDeadline) < 0) busDeadline = UINT64_MAX;
  const std::uint64_t wakeAt = std::min(deadlineUsec, busDeadline);
  const std::uint64_t now = nowUsec();
  // Rounded up, so that a wake-up never comes before its time.
  const std::uint64_t waitMs = wakeAt <= now ? 0 : (wakeAt - now + 999) / 1000;
  // Capped at 60 s so the value fits an int; a longer wait just returns to until() and sleeps
  // again. For example, 1,500 µs left gives (1500 + 999) / 1000 = 2 ms.
  const int timeoutMs = static_cast<int>(std::min<std::uint64_t>(waitMs, 60'000));
  // An interrupted poll counts as a wake-up, since until() rechecks everything either way.
  if (::poll(watched.data(), watched.size(), timeoutMs) < 0 && errno != EINTR) return false;
  return true;
}

}  // namespace hv
