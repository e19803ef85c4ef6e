#include "IntrudingPlugins.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cmath>
#include <utility>

#include "RunState.h"
#include "SoakMessages.h"

namespace hv::soak {

IntrudingPlugins::IntrudingPlugins(std::string socketPath, Ledger& ledger, unsigned seed)
    : socketPath_(std::move(socketPath)), ledger_(ledger), random_(seed) {}

void IntrudingPlugins::run() {
  const auto start = Clock::now();
  auto nextStuck = start + kFirstStuckPlugin;
  while (!pauseFor(std::chrono::milliseconds(4000 + random_() % 8000))) {
    if (Clock::now() >= nextStuck) {
      stuck();
      nextStuck = Clock::now() + kStuckPluginInterval;
      continue;
    }
    switch (random_() % 3) {
      case 0:
        vanish();
        break;
      case 1:
        garbage();
        break;
      default:
        oversize();
        break;
    }
  }
}

// Writes everything queued, for at most 5 s; answers the seqs written
// whole (those that must arrive).
std::vector<std::int64_t> IntrudingPlugins::writeOut(PluginConnection& connection) {
  std::vector<std::int64_t> done;
  const auto end = Clock::now() + 5s;
  while (connection.hasOutgoing() && Clock::now() < end) {
    connection.wait(false, 100ms);
    const auto written = connection.flush();
    if (!written) break;
    done.insert(done.end(), written->begin(), written->end());
  }
  return done;
}

// Sends 1-5 envelopes, then part of a large one, and closes with the
// agent's messages unread.
void IntrudingPlugins::vanish() {
  auto connection = PluginConnection::open(socketPath_, 5s);
  if (!connection) return;
  const std::int64_t conn = ledger_.newConnection();
  const int whole = 1 + static_cast<int>(random_() % 5);
  for (int i = 0; i < whole; ++i) {
    const std::int64_t seq = ledger_.nextEnvelopeSeq();
    connection->queue(envelopeText(conn, seq), seq);
  }
  for (std::int64_t seq : writeOut(*connection)) ledger_.envelopeSent(conn, seq);
  std::int64_t partial = ledger_.nextEnvelopeSeq();
  while (partial % kLargeEvery != 0) partial = ledger_.nextEnvelopeSeq();
  const std::string text = envelopeText(conn, partial);
  connection->queue(text);
  connection->flushSome(1 + random_() % (text.size() - 1));
  ledger_.count("plug-ins that vanished mid-write");
}

// Bytes that are not an envelope: random bytes (NUL and invalid UTF-8
// among them), unbalanced brackets, deep nesting, JSON that is not an
// envelope, an envelope with invalid UTF-8, an unterminated string.
void IntrudingPlugins::garbage() {
  auto connection = PluginConnection::open(socketPath_, 5s);
  if (!connection) return;
  std::string bytes;
  switch (random_() % 6) {
    case 0:
      for (std::size_t i = 0, n = 1 + random_() % 16384; i < n; ++i)
        bytes += static_cast<char>(random_() & 0xff);
      break;
    case 1:
      bytes = "}}}]]]\"\\\0\0{\"actionId\":\"7\",\"content\":";
      break;
    case 2:
      bytes = std::string(100000, '[') + std::string(100000, ']');
      break;
    case 3:
      bytes = R"([1,2,3] "text" 42 {"content":1} {"actionId":"9"} null)";
      break;
    case 4:
      bytes = "{\"actionId\":\"7\",\"content\":\"\xff\xfe\xc0\xaf\"}";
      break;
    default:
      bytes = "{\"actionId\":\"7\",\"content\":\"" + std::string(50000, 'x');
      break;
  }
  connection->queue(bytes);
  writeOut(*connection);
  ledger_.count("garbage connections");
}

// A text longer than any message may be (2 MiB), then closes.
void IntrudingPlugins::oversize() {
  auto connection = PluginConnection::open(socketPath_, 5s);
  if (!connection) return;
  connection->queue("{\"actionId\":\"7\",\"content\":\"" + std::string(2u << 20, 'o') + "\"}");
  writeOut(*connection);
  ledger_.count("oversize texts");
}

// Connects, and once the agent serves it (something has arrived) reads
// nothing for kStuckFor, unless the agent hangs up first.
void IntrudingPlugins::stuck() {
  auto connection = PluginConnection::open(socketPath_, 5s);
  if (!connection) return;
  ledger_.count("plug-ins that stopped reading");
  const auto served = Clock::now() + 60s;
  int available = 0;
  while (!stopping && Clock::now() < served && available == 0) {
    connection->wait(false, 100ms);
    ::ioctl(connection->fd(), FIONREAD, &available);
  }
  if (available == 0) return;
  const auto begin = Clock::now();
  note("a plug-in stops reading");
  while (!stopping && Clock::now() < begin + kStuckFor) {
    pollfd entry{connection->fd(), POLLRDHUP, 0};
    if (::poll(&entry, 1, 100) > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
      ledger_.count("stopped plug-ins disconnected by the agent");
      note("the agent disconnected the plug-in that stopped reading, after " +
           std::to_string(std::lround(secondsOf(Clock::now() - begin))) + " s");
      return;
    }
  }
  note("the plug-in that stopped reading closes");
}

}  // namespace hv::soak
