// Ledger: what was sent and what arrived, for the checks at the end of the
// soak. All threads record here (each call takes the lock); report() makes
// the checks and prints them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Settings.h"
#include "SoakMessages.h"
#include "base/Mutex.h"

namespace hv::soak {

class Ledger {
 public:
  // A connection of a plug-in whose envelopes are checked.
  std::int64_t newConnection();
  std::int64_t nextEnvelopeSeq() { return ++envelopeSeq_; }

  // An envelope written whole to the socket: it must reach the watcher.
  void envelopeSent(std::int64_t conn, std::int64_t seq);
  // An envelope the watcher received.
  void envelopeArrived(const Tag& tag);
  void foreignEnvelopeArrived() { ++foreignEnvelopes_; }
  // Whether every envelope sent whole has arrived.
  bool allEnvelopesArrived();

  // The seq of a reply about to be posted.
  std::int64_t postReply();
  std::int64_t lastReplyPosted() const { return replySeq_; }
  // A reply that reached the well-behaved plug-in: how long it took; NO
  // when that was longer than kLatestReply.
  bool replyArrived(std::int64_t seq);

  // A well-behaved session's replies, in order of arrival; `until`: the last
  // reply that it was sure to be served (a reply posted after it decided to
  // close, when that one came), otherwise its last arrival.
  void sessionEnded(std::vector<std::int64_t> replies, std::int64_t until, bool cutOff,
                    std::int64_t corrupted);
  void closingReplyMissing() { ++closingRepliesMissing_; }

  void count(const std::string& what, std::int64_t n = 1);
  std::int64_t counter(const std::string& what);

  void outlookRun(bool loaded, const std::string& events);

  // One line of how far the run has come.
  std::string progress();

  // Prints the checks' results; answers the number of faults.
  std::int64_t report();

 private:
  struct Session {
    std::vector<std::int64_t> replies;
    std::int64_t until;
  };

  static std::string spread(std::vector<Clock::duration> delays);
  std::int64_t reportEnvelopes() HV_REQUIRES(mutex_);
  std::int64_t reportReplies() HV_REQUIRES(mutex_);
  std::int64_t reportOutlook() HV_REQUIRES(mutex_);

  Mutex mutex_;
  std::int64_t connections_ HV_GUARDED_BY(mutex_) = 0;
  std::atomic<std::int64_t> envelopeSeq_{0};
  std::map<std::int64_t, std::vector<std::int64_t>> sent_ HV_GUARDED_BY(mutex_);
  std::map<std::int64_t, std::vector<std::int64_t>> arrived_ HV_GUARDED_BY(mutex_);
  std::int64_t sentCount_ HV_GUARDED_BY(mutex_) = 0;
  std::int64_t arrivedCount_ HV_GUARDED_BY(mutex_) = 0;
  std::int64_t envelopesCorrupted_ HV_GUARDED_BY(mutex_) = 0;
  std::atomic<std::int64_t> foreignEnvelopes_{0};
  std::atomic<std::int64_t> replySeq_{0};
  std::map<std::int64_t, Clock::time_point> sentAt_ HV_GUARDED_BY(mutex_);
  std::vector<Clock::time_point> replyPostedAt_ HV_GUARDED_BY(mutex_);
  std::vector<Clock::duration> envelopeDelays_ HV_GUARDED_BY(mutex_);
  std::vector<Clock::duration> replyDelays_ HV_GUARDED_BY(mutex_);
  std::vector<Session> sessionReplies_ HV_GUARDED_BY(mutex_);
  std::int64_t sessions_ HV_GUARDED_BY(mutex_) = 0;
  std::int64_t sessionsCutOff_ HV_GUARDED_BY(mutex_) = 0;
  std::int64_t repliesCorrupted_ HV_GUARDED_BY(mutex_) = 0;
  std::int64_t repliesLate_ HV_GUARDED_BY(mutex_) = 0;
  std::atomic<std::int64_t> closingRepliesMissing_{0};
  std::map<std::string, std::int64_t> counters_ HV_GUARDED_BY(mutex_);
  std::int64_t outlookRuns_ HV_GUARDED_BY(mutex_) = 0;
  std::int64_t outlookLoaded_ HV_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> outlookFailures_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv::soak
