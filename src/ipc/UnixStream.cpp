/*
 * Two stateless helpers on a descriptor the caller owns: a peer-user check through SO_PEERCRED,
 * and a send loop.
 */
#include "ipc/UnixStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hv {

bool UnixStream::isPeerOwnUser(int descriptor) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         peer.uid == ::getuid();
}

std::optional<std::size_t> UnixStream::writeAvailable(int descriptor, std::string_view bytes) {
  std::size_t total = 0;
  while (total < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure instead of a SIGPIPE signal.
    const ssize_t written =
        ::send(descriptor, bytes.data() + total, bytes.size() - total, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    // A full non-blocking socket ends the loop with the partial count. A send that writes zero
    // bytes counts as a failure.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (written <= 0) return std::nullopt;
    total += static_cast<std::size_t>(written);
  }
  return total;
}

}  // namespace hv
