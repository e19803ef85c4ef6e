/*
 * Simulates a plug-in that follows every rule of the agent's socket protocol, session after
 * session, and records each envelope it writes whole and each reply it receives in the shared
 * ledger. session() opens a connection, queues an envelope on a fixed interval and calls
 * exchange() for each socket wait. exchange() flushes queued writes and hands readable data to
 * receive(), which sorts each message into a reply, a version answer or anything else. close()
 * finishes outgoing data, waits for a reply posted after closing began, half-closes, then reads
 * until the agent hangs up. The per-session State is shared by all four steps.
 */
#include "WellBehavedPlugin.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "RunState.h"
#include "SoakMessages.h"
#include "ipc/ChannelNames.h"
#include "util/hStringUtils.h"

namespace hv::soak {

WellBehavedPlugin::WellBehavedPlugin(std::string socketPath, Ledger& ledger, unsigned seed)
    : socketPath_(std::move(socketPath)), ledger_(ledger), random_(seed) {}

void WellBehavedPlugin::run() {
  while (!stopping) {
    session();
    // The pause between sessions is 0 to 499 ms.
    pauseFor(std::chrono::milliseconds(random_() % 500));
  }
}

void WellBehavedPlugin::session() {
  State state;
  state.connection = PluginConnection::open(socketPath_, 5s);
  if (!state.connection) {
    ledger_.count("well-behaved connects that failed");
    pauseFor(1s);
    return;
  }
  state.conn = ledger_.newConnection();
  const auto start = Clock::now();
  // A session lasts 5000 to 19999 ms; a draw of 3000 gives 8 s.
  const auto end = start + std::chrono::milliseconds(5000 + random_() % 15000);
  // About one session in three stops reading, starting 0 to 3999 ms in and lasting 2000 to 3999
  // ms.
  const bool pauses = random_() % 3 == 0;
  const auto pauseStart = start + std::chrono::milliseconds(random_() % 4000);
  const auto pauseEnd = pauseStart + std::chrono::milliseconds(2000 + random_() % 2000);
  auto nextSend = start;
  while (!state.ended && !stopping && Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= nextSend) {
      const std::int64_t seq = ledger_.nextEnvelopeSeq();
      state.connection->queue(envelopeText(state.conn, seq), seq);
      // The next send time is stepped from the previous one, not from now, so a slow iteration is
      // caught up on the following ones instead of drifting.
      nextSend += kEnvelopeInterval;
    }
    const bool reading = !pauses || now < pauseStart || now >= pauseEnd;
    // The wait ends when the next envelope falls due; an overdue span becomes zero in exchange().
    exchange(state, reading, nextSend - Clock::now());
  }
  close(state);
}

// One wait on the socket and whatever it allows: writing, reading.
void WellBehavedPlugin::exchange(State& state, bool reading, Clock::duration limit) {
  const short events = state.connection->wait(reading, std::max<Clock::duration>(limit, 0ms));
  // A queued envelope is flushed even without POLLOUT. A failed flush ends the session as cut off,
  // and only the sequences it reports as written reach the ledger.
  if (events & POLLOUT || state.connection->hasOutgoing()) {
    const auto written = state.connection->flush();
    if (!written) {
      state.ended = true;
      return;
    }
    for (std::int64_t seq : *written) ledger_.envelopeSent(state.conn, seq);
  }
  // While paused, incoming data stays on the socket.
  if (reading && (events & (POLLIN | POLLHUP | POLLERR))) receive(state);
}

void WellBehavedPlugin::receive(State& state) {
  std::vector<std::string> texts;
  if (state.connection->read(texts) == PluginConnection::ReadResult::End) state.ended = true;
  for (const std::string& text : texts) {
    const std::optional<Value> message = hStringUtils::toArrayOrNSDictionary(text);
    const std::optional<Tag> tag = message ? tagOf(*message) : std::nullopt;
    if (tag && tag->kind == "reply") {
      state.replies.push_back(tag->seq);
      if (!ledger_.replyArrived(tag->seq) && !state.lateNoted) {
        state.lateNoted = true;
        note("a reply reached the well-behaved plug-in more than " +
             std::to_string(std::lround(secondsOf(kLatestReply))) + " s late");
      }
      if (!tag->intact) ++state.corrupted;
    } else if (message && message->find(kActionIdKey) &&
               *message->find(kActionIdKey) == Value("200")) {
      ledger_.count("version answers");
    } else {
      ledger_.count("other messages to the plug-in");
    }
  }
}

// The clean close; records the session.
void WellBehavedPlugin::close(State& state) {
  if (hurrying) return;
  // For example, if the last reply posted is 41, the loop waits for reply 42 or later.
  const std::int64_t closing = ledger_.lastReplyPosted() + 1;
  const auto limit = Clock::now() + kCloseWait;
  const auto lastReply = [&] { return state.replies.empty() ? 0 : state.replies.back(); };
  // Everything queued goes out, and a reply posted from now on comes in.
  while (!state.ended && Clock::now() < limit &&
         (state.connection->hasOutgoing() || (!state.replies.empty() && lastReply() < closing)))
    exchange(state, true, 100ms);
  const bool closingArrived = !state.replies.empty() && lastReply() >= closing;
  // A missing closing reply is counted only when replies came and the agent did not cut the
  // connection.
  if (!state.replies.empty() && !closingArrived && !state.ended) ledger_.closingReplyMissing();
  const bool cutOff = state.ended;
  ::shutdown(state.connection->fd(), SHUT_WR);
  while (!state.ended && Clock::now() < limit + kCloseWait) exchange(state, true, 100ms);
  // When no reply arrived at all, this passes 0.
  const std::int64_t until = closingArrived ? closing : lastReply();
  ledger_.sessionEnded(std::move(state.replies), until, cutOff, state.corrupted);
  if (cutOff) note("the agent disconnected a well-behaved plug-in");
}

}  // namespace hv::soak
