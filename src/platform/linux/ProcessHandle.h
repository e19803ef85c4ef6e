// ProcessHandle: a pidfd of one process, to ask without waiting whether that
// very process has ended. Unlike its id, a pidfd never comes to stand for a
// later process that reuses the id.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/ScopedFd.h"

namespace hv {

class ProcessHandle {
 public:
  // A handle of the process now holding `pid`; none when there is no such
  // process or the pidfd cannot be opened. Does not block; any thread.
  static std::optional<ProcessHandle> open(pid_t pid);

  // Whether the process has ended (a zombie has). One poll() with no
  // timeout; YES when that fails. Any thread.
  bool hasEnded() const;

  // The pidfd, to wait on with poll(): readable once the process has ended.
  // Stays owned by the handle.
  int descriptor() const { return pidfd_.get(); }

 private:
  explicit ProcessHandle(int pidfd) : pidfd_(pidfd) {}

  ScopedFd pidfd_;
};

}  // namespace hv
