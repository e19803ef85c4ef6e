// Pipe: the two ends of one pipe, each held by a ScopedFd.
#pragma once

#include "base/ScopedFd.h"

namespace hv {

struct Pipe {
  // A new pipe made with pipe2() and `flags` (O_CLOEXEC, O_NONBLOCK); both
  // ends empty, with errno set, when the system gives none. Does not block;
  // any thread.
  static Pipe make(int flags);

  ScopedFd readEnd;
  ScopedFd writeEnd;
};

}  // namespace hv
