/*
 * Wraps a non-blocking Unix stream socket to the agent. open() retries the connect until a
 * deadline. queue() appends bytes to one outgoing buffer and marks where tracked texts end;
 * flush() and flushSome() write from the buffer's front. read() drains what has arrived through
 * the JSON splitter. queuedTotal_ counts the bytes written over the connection's life, so a
 * tracked seq is done once that count reaches its recorded end.
 */
#include "PluginConnection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace hv::soak {

std::unique_ptr<PluginConnection> PluginConnection::open(const std::string& path,
                                                         Clock::duration limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strncpy copies at most one byte less than sun_path holds, so the zeroed last byte stays as the
  // terminator; a longer path is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // Each attempt makes a fresh socket. Failing to create one ends the retries at once with
    // nullptr.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return std::unique_ptr<PluginConnection>(new PluginConnection(fd));
    ::close(fd);
    // After a refused connect the socket is closed and the thread sleeps 50 ms before the deadline
    // is checked again.
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

PluginConnection::~PluginConnection() { ::close(fd_); }

void PluginConnection::queue(const std::string& bytes, std::optional<std::int64_t> seq) {
  outgoing_ += bytes;
  // The end is stored as an absolute byte count. If 1000 bytes have been written and the buffer
  // now holds 250, the text ends at 1250, and flush() reports its seq once queuedTotal_ reaches
  // 1250.
  if (seq) ends_.push_back({queuedTotal_ + outgoing_.size(), *seq});
}

std::optional<std::vector<std::int64_t>> PluginConnection::flush() {
  std::vector<std::int64_t> done;
  while (!outgoing_.empty()) {
    const ssize_t written =
        ::send(fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && errno == EINTR) continue;
    // A full socket stops the writing without failing; what remains is written by a later flush.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Zero bytes written, or any other error, counts as a failed connection, and no seqs are
    // reported.
    if (written <= 0) return std::nullopt;
    outgoing_.erase(0, static_cast<std::size_t>(written));
    queuedTotal_ += static_cast<std::size_t>(written);
  }
  // Ends are appended in byte order, so popping from the front stops at the first text not yet
  // written whole.
  while (!ends_.empty() && ends_.front().first <= queuedTotal_) {
    done.push_back(ends_.front().second);
    ends_.pop_front();
  }
  return done;
}

bool PluginConnection::flushSome(std::size_t count) {
  const ssize_t written =
      ::send(fd_, outgoing_.data(), std::min(count, outgoing_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (written > 0) outgoing_.erase(0, static_cast<std::size_t>(written));
  // A send that would block or was interrupted is not a failure. Nothing is erased then, and the
  // bytes stay queued.
  return written > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

PluginConnection::ReadResult PluginConnection::read(std::vector<std::string>& texts) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    // More means the socket is drained for now. End means the peer closed (recv gave 0) or another
    // error came.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::More;
    if (count <= 0) return ReadResult::End;
    // The splitter keeps partial texts across calls, so a text spread over many reads comes out
    // whole with its last piece.
    for (std::string& text : splitter_.feed(std::string_view(buffer, count)))
      texts.push_back(std::move(text));
  }
}

short PluginConnection::wait(bool reading, Clock::duration limit) {
  pollfd entry{fd_, static_cast<short>((reading ? POLLIN : 0) | (hasOutgoing() ? POLLOUT : 0)), 0};
  // The limit is rounded up to whole milliseconds, so 1.2 ms waits 2 ms. A negative limit becomes
  // 0, a poll that does not wait.
  const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(limit).count());
  // A time-out and a poll error both answer 0.
  if (::poll(&entry, 1, std::max(ms, 0)) <= 0) return 0;
  return entry.revents;
}

}  // namespace hv::soak
