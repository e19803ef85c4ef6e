/*
 * Wraps one close-on-exec Unix stream socket for the plug-in's end. create() makes it, connectTo()
 * connects it, readSome() and writeAll() move bytes, and shutDown() wakes a blocked reader or
 * writer.
 */
#include "ipc/ClientSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ipc/UnixSocketAddress.h"
#include "ipc/UnixStream.h"

namespace hv {

std::shared_ptr<ClientSocket> ClientSocket::create() {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return nullptr;
  return std::make_shared<ClientSocket>(descriptor);
}

bool ClientSocket::connectTo(const UnixSocketAddress& address) {
  return ::connect(descriptor_.get(), address.get(), address.length()) == 0;
}

bool ClientSocket::isPeerOwnUser() const { return UnixStream::isPeerOwnUser(descriptor_.get()); }

ssize_t ClientSocket::readSome(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor_.get(), buffer, size);
    // Only an interrupted read is retried. Data, the end of the stream (0) and any other failure
    // (-1) go straight back to the caller.
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool ClientSocket::writeAll(const char* bytes, std::size_t count) {
  // The socket blocks, so only a failure stops the write before the end.
  return UnixStream::writeAvailable(descriptor_.get(), std::string_view(bytes, count)) == count;
}

void ClientSocket::shutDown() { ::shutdown(descriptor_.get(), SHUT_RDWR); }

}  // namespace hv
