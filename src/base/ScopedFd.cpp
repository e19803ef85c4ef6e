/*
 * Closes the descriptor a ScopedFd drops when it takes another, keeping errno intact.
 */
#include "base/ScopedFd.h"

#include <unistd.h>

#include <cerrno>

namespace hv {

void ScopedFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  if (old < 0 || old == fd) return;
  const int savedErrno = errno;
  ::close(old);
  errno = savedErrno;
}

}  // namespace hv
