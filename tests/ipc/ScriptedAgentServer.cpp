/*
 * Implements the test server with blocking POSIX calls on a Linux Unix-domain socket. The
 * constructor binds and listens, and accept registers each new connection with its own
 * JsonMessageSplitter and message queue. readMessage reads into that splitter until a whole text
 * is queued. Every wait goes through poll with a timeout, so a stuck client fails the test instead
 * of hanging it. Accepted descriptors are kept in connections_ and closed by close() or the
 * destructor.
 */
#include "ScriptedAgentServer.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace hv::test {

ScriptedAgentServer::ScriptedAgentServer(const std::string& path) : path_(path) {
  sockaddr_un address{};
  // The path must leave room for the terminating NUL that the zeroed address provides; otherwise
  // listener_ stays -1 and ok() is false.
  if (path.size() >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  // The file left at the path is removed next so that bind does not fail because the name is
  // taken.
  std::memcpy(address.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  // If bind or listen fails, the socket is closed and listener_ set back to -1, so ok() reports
  // the failure.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    ::close(listener_);
    listener_ = -1;
  }
}

ScriptedAgentServer::~ScriptedAgentServer() {
  for (const auto& entry : connections_) ::close(entry.first);
  if (listener_ >= 0) ::close(listener_);
  ::unlink(path_.c_str());
}

int ScriptedAgentServer::accept(std::chrono::milliseconds timeout) {
  // Polling first keeps accept4 from blocking; a timeout of 0 lets acceptWaiting take only
  // connections already pending.
  if (!waitFor(listener_, POLLIN, timeout)) return -1;
  const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  // Only accepted descriptors get an Incoming entry; readMessage looks it up with at() and throws
  // for any other descriptor.
  if (connection >= 0) connections_[connection] = std::make_unique<Incoming>();
  return connection;
}

int ScriptedAgentServer::acceptWaiting() {
  // Counts connections until a zero-timeout accept finds none pending.
  int count = 0;
  while (accept(std::chrono::milliseconds(0)) >= 0) ++count;
  return count;
}

bool ScriptedAgentServer::write(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; partial
    // sends are continued from where they stopped.
    const ssize_t written = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The bytes that the peer has not read yet still count against the sender's
// socket (SIOCOUTQ), so none left means the client has read them all.
bool ScriptedAgentServer::waitUntilRead(int connection, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int unread = 0;
    // SIOCOUTQ is Linux-only; an ioctl failure is reported as not read.
    if (::ioctl(connection, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Busy-waits with yield, since there is no event to poll for when the peer reads.
    std::this_thread::yield();
  }
}

std::optional<std::string> ScriptedAgentServer::readMessage(int connection,
                                                            std::chrono::milliseconds timeout) {
  Incoming& incoming = *connections_.at(connection);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Texts left over from an earlier read are returned first, because a single read can complete
  // several texts.
  while (incoming.messages.empty()) {
    // The time left is recomputed on each pass, so the whole call never waits much past the
    // original timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitFor(connection, POLLIN, left)) return std::nullopt;
    char buffer[65536];
    const ssize_t count = ::read(connection, buffer, sizeof buffer);
    // End of stream or a read error ends the wait with no message.
    if (count <= 0) return std::nullopt;
    for (std::string& message : incoming.splitter.feed(std::string_view(buffer, count)))
      incoming.messages.push_back(std::move(message));
  }
  std::string message = std::move(incoming.messages.front());
  incoming.messages.pop_front();
  return message;
}

bool ScriptedAgentServer::waitForEnd(int connection, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitFor(connection, POLLIN, left)) return false;
    char buffer[4096];
    // A read returning 0 means the client closed or shut down its end; any data read before that
    // is discarded.
    if (::read(connection, buffer, sizeof buffer) <= 0) return true;
  }
}

void ScriptedAgentServer::close(int connection) {
  // Only descriptors this server accepted are closed, so closing the same one twice, or an unknown
  // one, does nothing.
  if (connections_.erase(connection) != 0) ::close(connection);
}

bool ScriptedAgentServer::waitFor(int descriptor, short events, std::chrono::milliseconds timeout) {
  pollfd entry{descriptor, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    // A poll interrupted by a signal is retried, each time with the full timeout again.
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace hv::test
