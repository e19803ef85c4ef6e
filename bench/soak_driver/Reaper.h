// Reaper: every child of the driver is reaped here, and only here: the
// driver is the reaper of orphaned descendants too (the clients that the
// agent launches and detaches end up as its children). One for the whole
// program; any thread may call it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <optional>

#include "Settings.h"
#include "base/Mutex.h"

namespace hv::soak {

class Reaper {
 public:
  static Reaper& shared();

  // Reaps every child that has ended and keeps its wait status.
  void collect();

  // The wait status of `pid` once it has ended; nullopt while it runs.
  std::optional<int> statusOf(pid_t pid);

  // Whether `pid` ends within `limit`. Blocks up to `limit`.
  bool waitFor(pid_t pid, Clock::duration limit);

  // Sends `signal`, then SIGKILL when the child has not ended after
  // `grace`, and reaps it. Blocks up to `grace` and 5 s more.
  void end(pid_t pid, int signal = SIGTERM, Clock::duration grace = 5s);

 private:
  Mutex mutex_;
  std::map<pid_t, int> ended_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv::soak
