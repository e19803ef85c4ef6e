/*
 * Keeps one process-wide table of reaped children. collect() waits for any child without blocking
 * and records each status under the mutex. statusOf, waitFor and end all collect first, so they
 * see children reaped by any caller.
 */
#include "Reaper.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace hv::soak {

Reaper& Reaper::shared() {
  static Reaper reaper;
  return reaper;
}

void Reaper::collect() {
  MutexLock lock(mutex_);
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    // 0 means children are still running and -1 that none are left; either ends the sweep.
    if (pid <= 0) return;
    ended_[pid] = status;
  }
}

std::optional<int> Reaper::statusOf(pid_t pid) {
  collect();
  MutexLock lock(mutex_);
  const auto found = ended_.find(pid);
  if (found == ended_.end()) return std::nullopt;
  return found->second;
}

bool Reaper::waitFor(pid_t pid, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!statusOf(pid)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void Reaper::end(pid_t pid, int signal, Clock::duration grace) {
  // A pid already reaped is not signalled again, and neither is 0 or a negative pid.
  if (pid <= 0 || statusOf(pid)) return;
  ::kill(pid, signal);
  if (waitFor(pid, grace)) return;
  ::kill(pid, SIGKILL);
  waitFor(pid, 5s);
}

}  // namespace hv::soak
