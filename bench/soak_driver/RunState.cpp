/*
 * Holds the run-wide flags as atomics, and the waits built on them. pauseFor sleeps in slices of
 * at most 50 ms, so a stop is seen within about that long. waitUntil polls a condition every 20 ms
 * and gives up on a pending SIGINT or SIGTERM.
 */
#include "RunState.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace hv::soak {

std::atomic<bool> stopping{false};
std::atomic<bool> hurrying{false};
std::atomic<Clock::rep> mixStart{0};

bool pauseFor(Clock::duration span) {
  const auto end = Clock::now() + span;
  while (!stopping && Clock::now() < end)
    std::this_thread::sleep_for(std::min<Clock::duration>(50ms, end - Clock::now()));
  return stopping;
}

double secondsOf(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

void note(const std::string& line) {
  // mixStart holds raw ticks. Before the mix begins it is 0, so notes printed then count from the
  // clock's epoch.
  const Clock::time_point start{Clock::duration(mixStart.load())};
  std::printf("[%6.1f s] %s\n", secondsOf(Clock::now() - start), line.c_str());
}

bool interruptPending() {
  sigset_t pending;
  ::sigpending(&pending);
  // A blocked signal stays pending, so this sees an interrupt without consuming it. sigismember
  // answers 1 for a member.
  return ::sigismember(&pending, SIGINT) == 1 || ::sigismember(&pending, SIGTERM) == 1;
}

bool waitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end || interruptPending()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace hv::soak
