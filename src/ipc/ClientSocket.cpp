#include "ipc/ClientSocket.h"

#include <unistd.h>

#include <cerrno>

namespace hv {

std::shared_ptr<ClientSocket> ClientSocket::create() {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return nullptr;
  return std::make_shared<ClientSocket>(descriptor);
}

ClientSocket::~ClientSocket() { ::close(descriptor_); }

bool ClientSocket::connectTo(const sockaddr_un& address, socklen_t length) {
  return ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool ClientSocket::isPeerOwnUser() const {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(descriptor_, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         peer.uid == ::getuid();
}

ssize_t ClientSocket::readSome(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool ClientSocket::writeAll(const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::send(descriptor_, bytes, count, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

void ClientSocket::shutDown() { ::shutdown(descriptor_, SHUT_RDWR); }

}  // namespace hv
