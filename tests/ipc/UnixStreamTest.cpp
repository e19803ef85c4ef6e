// The pieces both socket ends share, over socket pairs: the peer check and
// the write loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "ipc/UnixStream.h"

namespace hv {
namespace {

// Both ends of a fresh stream socket pair, closed at the end.
class SocketPair {
 public:
  explicit SocketPair(int flags = 0) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0, ends_) != 0) ends_[0] = -1;
  }
  ~SocketPair() {
    for (const int end : ends_)
      if (end >= 0) close(end);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  bool ok() const { return ends_[0] >= 0; }
  int writer() const { return ends_[0]; }
  int reader() const { return ends_[1]; }
  void closeReader() {
    close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

// Text of `size` bytes that shows where any byte came from.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// Appends what `descriptor` holds now to `into`, without waiting.
void readAvailable(int descriptor, std::string& into) {
  char buffer[65536];
  for (ssize_t got; (got = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    into.append(buffer, static_cast<std::size_t>(got));
}

TEST(UnixStreamTest, OnlyAConnectedSocketOfTheOwnUserIsOwnUser) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  EXPECT_TRUE(UnixStream::isPeerOwnUser(pair.writer()));
  EXPECT_TRUE(UnixStream::isPeerOwnUser(pair.reader()));

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_FALSE(UnixStream::isPeerOwnUser(pipeEnds[0]));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_FALSE(UnixStream::isPeerOwnUser(-1));
  // Another user's peer is refused in SocketServerTest (it needs root).
}

TEST(UnixStreamTest, AFullNonBlockingSocketTakesPartOfTheTextAndTheRestLater) {
  SocketPair pair(SOCK_NONBLOCK);
  ASSERT_TRUE(pair.ok());
  // Far more than the socket holds.
  const std::string text = pattern(8 << 20);
  std::string received;
  std::size_t sent = 0;
  int rounds = 0;
  while (sent < text.size() && rounds++ < 100'000) {
    const std::optional<std::size_t> written =
        UnixStream::writeAvailable(pair.writer(), std::string_view(text).substr(sent));
    ASSERT_TRUE(written);
    ASSERT_LE(*written, text.size() - sent);
    sent += *written;
    if (sent < text.size()) {
      pollfd ready{pair.reader(), POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 10'000), 1);
    }
    readAvailable(pair.reader(), received);
  }
  EXPECT_GT(rounds, 1) << "the socket took everything at once";
  readAvailable(pair.reader(), received);
  EXPECT_EQ(received, text);
}

TEST(UnixStreamTest, AVanishedPeerFailsTheWriteWithoutASignal) {
  for (const int flags : {0, static_cast<int>(SOCK_NONBLOCK)}) {
    SCOPED_TRACE(flags);
    SocketPair pair(flags);
    ASSERT_TRUE(pair.ok());
    pair.closeReader();
    // SIGPIPE would end the test program.
    EXPECT_EQ(UnixStream::writeAvailable(pair.writer(), "{}"), std::nullopt);
  }
}

void ignoreSignal(int) {}

TEST(UnixStreamTest, ABlockingWriteGoesOnAfterSignalsAndPartialWrites) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  // A handler without SA_RESTART, so that a signal interrupts a blocked send.
  struct sigaction interrupting {};
  interrupting.sa_handler = ignoreSignal;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);

  // The socket is full before the writer starts, so its first send blocks
  // with nothing written, which is where a signal makes it fail with EINTR.
  std::string expected;
  const std::string filler = pattern(4096);
  for (ssize_t n;
       (n = send(pair.writer(), filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
    expected.append(filler, 0, static_cast<std::size_t>(n));
  const std::size_t filled = expected.size();
  expected += pattern(4 << 20);

  std::optional<std::size_t> written;
  std::atomic<bool> done = false;
  std::thread writing([&] {
    written = UnixStream::writeAvailable(pair.writer(), std::string_view(expected).substr(filled));
    done = true;
  });
  // The writer cannot finish before the reads below.
  for (int round = 0; round < 20; ++round) {
    pthread_kill(writing.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string received;
  while (!done) {
    pollfd ready{pair.reader(), POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) readAvailable(pair.reader(), received);
  }
  writing.join();
  readAvailable(pair.reader(), received);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(written, expected.size() - filled);
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace hv
