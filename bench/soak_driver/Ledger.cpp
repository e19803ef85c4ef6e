/*
 * Records traffic from all threads under one mutex and checks it at the end. Envelopes are filed
 * by connection under sequence numbers that are unique across the whole run. Their send times are
 * kept by seq so each first arrival yields one delay. Replies are numbered from 1, and the post
 * time of reply k is kept at index k-1. report() counts losses, duplicates, reordering and
 * lateness and returns their sum as faults.
 */
#include "Ledger.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "RunState.h"

namespace hv::soak {

// Connections are numbered 1, 2, 3, and so on.
std::int64_t Ledger::newConnection() {
  MutexLock lock(mutex_);
  ++connections_;
  return connections_;
}

void Ledger::envelopeSent(std::int64_t conn, std::int64_t seq) {
  MutexLock lock(mutex_);
  sent_[conn].push_back(seq);
  sentAt_[seq] = Clock::now();
  ++sentCount_;
}

// Erasing the send time means a duplicate arrival adds no second delay. A seq never recorded as
// sent records no delay at all.
void Ledger::envelopeArrived(const Tag& tag) {
  MutexLock lock(mutex_);
  arrived_[tag.conn].push_back(tag.seq);
  ++arrivedCount_;
  if (!tag.intact) ++envelopesCorrupted_;
  if (const auto sent = sentAt_.find(tag.seq); sent != sentAt_.end()) {
    envelopeDelays_.push_back(Clock::now() - sent->second);
    sentAt_.erase(sent);
  }
}

// This compares totals only. With seqs 1 to 3 sent, 2 arriving twice and 3 lost, 3 >= 3 is still
// true.
bool Ledger::allEnvelopesArrived() {
  MutexLock lock(mutex_);
  return arrivedCount_ >= sentCount_;
}

// The post time is pushed and the seq incremented under the same lock, so reply k always matches
// index k-1.
std::int64_t Ledger::postReply() {
  MutexLock lock(mutex_);
  replyPostedAt_.push_back(Clock::now());
  return ++replySeq_;
}

bool Ledger::replyArrived(std::int64_t seq) {
  MutexLock lock(mutex_);
  // An unknown seq counts as on time and records no delay.
  if (seq < 1 || seq > static_cast<std::int64_t>(replyPostedAt_.size())) return true;
  const Clock::duration delay = Clock::now() - replyPostedAt_[seq - 1];
  replyDelays_.push_back(delay);
  if (delay <= kLatestReply) return true;
  ++repliesLate_;
  return false;
}

void Ledger::sessionEnded(std::vector<std::int64_t> replies, std::int64_t until, bool cutOff,
                          std::int64_t corrupted) {
  MutexLock lock(mutex_);
  ++sessions_;
  if (cutOff) ++sessionsCutOff_;
  repliesCorrupted_ += corrupted;
  sessionReplies_.push_back({std::move(replies), until});
}

void Ledger::count(const std::string& what, std::int64_t n) {
  MutexLock lock(mutex_);
  counters_[what] += n;
}

// An unknown name is inserted with value 0.
std::int64_t Ledger::counter(const std::string& what) {
  MutexLock lock(mutex_);
  return counters_[what];
}

void Ledger::outlookRun(bool loaded, const std::string& events) {
  MutexLock lock(mutex_);
  ++outlookRuns_;
  // Only the first 10 failures keep their event text; later failures are only counted.
  if (loaded) {
    ++outlookLoaded_;
  } else if (outlookFailures_.size() < 10) {
    outlookFailures_.push_back(events);
  }
}

std::string Ledger::progress() {
  MutexLock lock(mutex_);
  char line[200];
  std::snprintf(line, sizeof line,
                "plug-in->client %" PRId64 "/%" PRId64 " arrived; client->plug-in %" PRId64
                " posted; %" PRId64 " sessions; Outlook %" PRId64 "/%" PRId64 " loaded",
                arrivedCount_, sentCount_, replySeq_.load(), sessions_, outlookLoaded_,
                outlookRuns_);
  return line;
}

// The lock is held across all three checks, as the helpers require.
std::int64_t Ledger::report() {
  MutexLock lock(mutex_);
  std::int64_t faults = 0;
  faults += reportEnvelopes();
  faults += reportReplies();
  faults += reportOutlook();
  std::printf(
      "time to arrive (median, 99th percentile, longest): plug-in -> client %s; "
      "client -> well-behaved plug-in %s\n",
      spread(envelopeDelays_).c_str(), spread(replyDelays_).c_str());
  return faults;
}

// The vector is taken by value so sorting leaves the ledger's copy alone. Index = floor(at ×
// (n−1)); with 5 delays, the median is at index 2, the 99th percentile at floor(3.96) = 3, and the
// longest at 4.
std::string Ledger::spread(std::vector<Clock::duration> delays) {
  if (delays.empty()) return "-";
  std::sort(delays.begin(), delays.end());
  const auto ms = [&](double at) {
    const auto index = static_cast<std::size_t>(at * static_cast<double>(delays.size() - 1));
    return std::chrono::duration<double, std::milli>(delays[index]).count();
  };
  char text[80];
  std::snprintf(text, sizeof text, "%.1f / %.0f / %.0f ms", ms(0.5), ms(0.99), ms(1.0));
  return text;
}

std::int64_t Ledger::reportEnvelopes() {
  std::int64_t lost = 0, duplicated = 0, reordered = 0, unexpected = 0;
  for (const auto& [conn, sent] : sent_) {
    const auto& arrived = arrived_[conn];
    std::map<std::int64_t, int> seen;
    std::int64_t highest = 0;
    // A repeat counts only as a duplicate. A first arrival below the highest seq seen so far
    // counts as out of order. For arrivals 1, 3, 2, 2: one duplicate, one out of order.
    for (std::int64_t seq : arrived) {
      if (++seen[seq] > 1) {
        ++duplicated;
        continue;
      }
      if (seq < highest) ++reordered;
      highest = std::max(highest, seq);
    }
    const std::set<std::int64_t> expected(sent.begin(), sent.end());
    for (std::int64_t seq : sent)
      if (!seen.contains(seq)) ++lost;
    // A seq that arrived on a known connection but was never recorded as written whole counts as
    // unexpected.
    for (const auto& [seq, times] : seen)
      if (!expected.contains(seq)) ++unexpected;
  }
  // Every arrival on a connection with no recorded sends counts as unexpected.
  for (const auto& [conn, arrived] : arrived_)
    if (!sent_.contains(conn)) unexpected += static_cast<std::int64_t>(arrived.size());
  std::printf("plug-in -> client: %" PRId64 " connections, %" PRId64
              " envelopes written whole, %" PRId64 " arrived; lost %" PRId64 ", duplicated %" PRId64
              ", out of order %" PRId64 ", corrupted %" PRId64 ", never sent whole %" PRId64
              "; %" PRId64 " messages of others\n",
              connections_, sentCount_, arrivedCount_, lost, duplicated, reordered,
              envelopesCorrupted_, unexpected, foreignEnvelopes_.load());
  // Messages of others are printed but do not count as faults.
  return lost + duplicated + reordered + envelopesCorrupted_ + unexpected;
}

std::int64_t Ledger::reportReplies() {
  std::int64_t inWindows = 0, arrived = 0, lost = 0, duplicated = 0, reordered = 0;
  std::set<std::int64_t> everywhere;
  // Duplicates are judged across all sessions, through `everywhere`.
  for (const Session& session : sessionReplies_) {
    std::set<std::int64_t> seen;
    std::int64_t highest = 0;
    for (std::int64_t seq : session.replies) {
      ++arrived;
      if (!everywhere.insert(seq).second) {
        ++duplicated;
        continue;
      }
      seen.insert(seq);
      if (seq < highest) ++reordered;
      highest = std::max(highest, seq);
    }
    // A session's window runs from its lowest arrived seq to `until`. Each seq in it missing from
    // the session counts as lost. For arrivals 4, 5, 7 with `until` 8, the window is 5 seqs and 6
    // and 8 are lost.
    if (session.replies.empty()) continue;
    const std::int64_t first = *std::min_element(session.replies.begin(), session.replies.end());
    for (std::int64_t seq = first; seq <= session.until; ++seq) {
      ++inWindows;
      if (!seen.contains(seq)) ++lost;
    }
  }
  std::printf("client -> plug-in: %" PRId64 " replies posted, %" PRId64
              " while a well-behaved plug-in was served, %" PRId64 " arrived; lost %" PRId64
              ", duplicated %" PRId64 ", out of order %" PRId64 ", corrupted %" PRId64 "; %" PRId64
              " well-behaved sessions, %" PRId64 " cut off by the agent, %" PRId64
              " closing replies missing\n",
              replySeq_.load(), inWindows, arrived, lost, duplicated, reordered, repliesCorrupted_,
              sessions_, sessionsCutOff_, closingRepliesMissing_.load());
  std::printf("  %" PRId64
              " replies reached a well-behaved plug-in more than %.0f s after "
              "they were posted\n",
              repliesLate_, secondsOf(kLatestReply));
  // Cut-off sessions, missing closing replies and late replies all count as faults.
  return lost + duplicated + reordered + repliesCorrupted_ + sessionsCutOff_ +
         closingRepliesMissing_ + repliesLate_;
}

std::int64_t Ledger::reportOutlook() {
  std::printf("Outlook: %" PRId64 " runs, %" PRId64
              " got what they should (the four load events in order, or none when they "
              "never registered)\n",
              outlookRuns_, outlookLoaded_);
  for (const std::string& failure : outlookFailures_) std::printf("  %s\n", failure.c_str());
  // Every run that did not load counts as one fault.
  return outlookRuns_ - outlookLoaded_;
}

}  // namespace hv::soak
