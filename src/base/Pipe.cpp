/*
 * Wraps pipe2() so each end of a new pipe lands in its own ScopedFd.
 */
#include "base/Pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace hv {

Pipe Pipe::make(int flags) {
  int ends[2];
  if (::pipe2(ends, flags) != 0) return {};
  return {ScopedFd(ends[0]), ScopedFd(ends[1])};
}

}  // namespace hv
