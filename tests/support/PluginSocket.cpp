/*
 * Opens a Unix stream socket to a path, retrying through waitUntil until a connect succeeds or the
 * limit passes.
 */
#include "support/PluginSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/Waiting.h"

namespace hv::test {

int connectPlugin(const std::string& path, std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps a terminating NUL only when the path is shorter than sun_path.
  if (path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  int fd = -1;
  waitUntil(
      [&] {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
        ::close(fd);
        fd = -1;
        return false;
      },
      limit);
  return fd;
}

}  // namespace hv::test
