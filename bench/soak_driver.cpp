// Soak: the real agent on a private session bus for a chosen time, under the
// mix that real desktops produce, all at once:
//
// - a well-behaved plug-in that connects to the agent's socket, sends an
//   envelope every 50 ms, reads the relayed replies (pausing now and then for
//   a few seconds), closes cleanly and connects again;
// - intruding plug-ins that vanish in the middle of a write, send garbage or
//   an oversize text, or stop reading altogether for 20 s;
// - the meeting client (this program on the bus) watching what the plug-ins
//   send, posting replies, version, launch and update requests, and odd or
//   oversize notifications; the stand-in client that the agent launches is
//   made to quit now and then;
// - stand-in Outlooks that start (registering on the bus late, when the
//   stand-in can), wait for their load events and quit.
//
// It checks that every envelope of a plug-in written whole reaches the
// watcher once, unchanged and in its connection's order; that every reply
// posted while the well-behaved plug-in is served arrives there once,
// unchanged, in order and within 8 s; that each Outlook run gets its four
// load events (none when it quits before registering); that launches never
// pile up clients; and that the agent stays up. Every message carries a
// sequence number, and its text is derived from it, so losses, duplicates,
// reordering and corruption all show.
//
// The agent's descriptors, threads and resident memory are printed at the
// start, every minute and at the end.
//
// With --late-container, Outlook's container folder is made only 2 s after
// the agent started, as on a login before Outlook's first run: the agent
// must make nothing meanwhile and bind its socket as soon as the folder is
// there (the time it took is printed).
//
//   bench_soak_driver [--late-container] BUILD_DIR [SECONDS] [SEED]   (bench/soak wraps it)
//
// Exit status: 0 when every check held, 1 when one failed, 2 when the run
// could not be set up, 130 when interrupted. Every process and file made is
// removed at the end, also after SIGINT or SIGTERM.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ChannelNames.h"
#include "ipc/JsonMessageSplitter.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/LinuxRunLoop.h"
#include "util/hStringUtils.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hv::Dictionary;
using hv::Value;

// ---- Settings of the mix ----------------------------------------------------

constexpr auto kEnvelopeInterval = 50ms;  // the well-behaved plug-in's sends
constexpr auto kReplyInterval = 50ms;     // the client's replies
constexpr int kLargeEvery = 20;           // every 20th message is large
constexpr std::size_t kLargeBytes = 150'000;
constexpr auto kVersionRequestInterval = 3s;
constexpr auto kLaunchRequestInterval = 10s;
constexpr auto kUpdateRequestInterval = 7s;
constexpr auto kOddNotificationInterval = 5s;
constexpr auto kClientQuitInterval = 30s;
constexpr auto kFiguresInterval = 60s;
constexpr auto kContainerLate = 2s;  // --late-container: Outlook's container made then
// The first plug-in that stops reading for good comes after a minute, then
// one every 90 s.
constexpr auto kFirstStuckPlugin = 60s;
constexpr auto kStuckPluginInterval = 90s;
constexpr auto kStuckFor = 20s;
// How long the closing well-behaved plug-in waits for a reply posted after
// it decided to close, and for the agent to end the connection.
constexpr auto kCloseWait = 10s;
// The longest a reply may take to reach the well-behaved plug-in that is
// served: its own pauses (at most 4 s) and a margin for a loaded machine. A
// reply that takes longer shows that the agent stopped relaying for a while.
constexpr auto kLatestReply = 8s;
// How many of the last lines of the agent's standard error the report shows.
constexpr std::size_t kAgentLogLines = 40;
// How long the end of the run waits for envelopes still on their way.
constexpr auto kDrainWait = 15s;
// How long an Outlook run stays up after it has registered on the bus.
constexpr auto kOutlookUpMin = 8s;
constexpr auto kOutlookUpMax = 16s;

const std::vector<std::string> kFourEvents = {"pid ascr gdut", "pid hvsa load", "name aevt targ",
                                              "name hvsa load"};

std::atomic<bool> stopping{false};
// Set when the run was interrupted: nothing waits any more.
std::atomic<bool> hurrying{false};

// Sleeps `span`, or less once the run is stopping; answers whether it is.
bool pauseFor(Clock::duration span) {
  const auto end = Clock::now() + span;
  while (!stopping && Clock::now() < end)
    std::this_thread::sleep_for(std::min<Clock::duration>(50ms, end - Clock::now()));
  return stopping;
}

double secondsOf(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// When the mix began; notes of faults say how long after.
std::atomic<Clock::rep> mixStart{0};

// Prints one line about the run, prefixed with the seconds since the mix
// began. Any thread.
void note(const std::string& line) {
  const Clock::time_point start{Clock::duration(mixStart.load())};
  std::printf("[%6.1f s] %s\n", secondsOf(Clock::now() - start), line.c_str());
}

// ---- Message texts ------------------------------------------------------------

// The text a message with sequence number `seq` carries: characters that JSON
// must escape, multi-byte UTF-8 and plain letters, in a mix that depends on
// `seq`; every kLargeEvery-th text is kLargeBytes long, so that it crosses
// many reads.
std::string textFor(std::int64_t seq) {
  static const char* const kPieces[] = {"a", "Z", "\"", "\\", "/",    "{", "}",  "[",    "]", ":",
                                        ",", " ", "\t", "\n", "\x01", "é", "漢", "🙂", "0", "}"};
  constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  const std::size_t length = seq % kLargeEvery == 0 ? kLargeBytes : 20 + (seq % 13) * 11;
  std::string text;
  text.reserve(length + 4);
  for (std::size_t i = 0; text.size() < length; ++i)
    text += kPieces[(static_cast<std::size_t>(seq) + i * 7) % kPieceCount];
  return text;
}

// The content of a soak message: {"soak": kind, "conn": conn, "seq": seq,
// "text": textFor(seq)}.
Value contentFor(const std::string& kind, std::int64_t conn, std::int64_t seq) {
  return Dictionary{{"soak", kind}, {"conn", conn}, {"seq", seq}, {"text", textFor(seq)}};
}

// A soak message's identity, read back from its content.
struct Tag {
  std::string kind;
  std::int64_t conn = 0;
  std::int64_t seq = 0;
  bool intact = false;  // whether its text is the one its seq gives
};

std::optional<std::int64_t> integerIn(const Value& dictionary, const std::string& key) {
  const Value* value = dictionary.find(key);
  if (value == nullptr) return std::nullopt;
  const std::optional<double> number = value->numberValue();
  if (!number) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

// The tag of an envelope (a dictionary with "content"); none for messages
// that are not the soak's.
std::optional<Tag> tagOf(const Value& envelope) {
  const Value* content = envelope.find(hv::kContentKey);
  if (content == nullptr || !content->isDictionary()) return std::nullopt;
  const Value* kind = content->find("soak");
  const auto conn = integerIn(*content, "conn");
  const auto seq = integerIn(*content, "seq");
  if (kind == nullptr || !kind->isString() || !conn || !seq) return std::nullopt;
  const Value* text = content->find("text");
  const bool intact = text != nullptr && text->isString() && *text->asString() == textFor(*seq);
  return Tag{*kind->asString(), *conn, *seq, intact};
}

// ---- Processes ------------------------------------------------------------------

// Every child of the driver is reaped here, and only here: the driver is
// the reaper of orphaned descendants too (the clients that the agent
// launches and detaches end up as its children).
class Reaper {
 public:
  static Reaper& shared() {
    static Reaper reaper;
    return reaper;
  }

  // Reaps every child that has ended and keeps its wait status.
  void collect() {
    std::lock_guard lock(mutex_);
    for (;;) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) return;
      ended_[pid] = status;
    }
  }

  // The wait status of `pid` once it has ended.
  std::optional<int> statusOf(pid_t pid) {
    collect();
    std::lock_guard lock(mutex_);
    const auto found = ended_.find(pid);
    if (found == ended_.end()) return std::nullopt;
    return found->second;
  }

  bool waitFor(pid_t pid, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!statusOf(pid)) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Sends `signal`, then SIGKILL when the child has not ended after
  // `grace`, and reaps it.
  void end(pid_t pid, int signal = SIGTERM, Clock::duration grace = 5s) {
    if (pid <= 0 || statusOf(pid)) return;
    ::kill(pid, signal);
    if (waitFor(pid, grace)) return;
    ::kill(pid, SIGKILL);
    waitFor(pid, 5s);
  }

 private:
  std::mutex mutex_;
  std::map<pid_t, int> ended_;
};

// Starts `argv` with the driver's environment, its output and errors
// appended to `logPath`. The child dies with the thread that started it
// (PR_SET_PDEATHSIG), so even a driver killed outright leaves none behind.
// Answers the pid, or 0.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid < 0 ? 0 : pid;
  // The child: only calls that are safe after fork in a threaded program.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (in < 0 || out < 0) ::_exit(127);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The processes whose program lies at `executable`, zombies left out.
std::vector<pid_t> processesRunning(const std::string& executable) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(entry.path() / "exe", ignored).string() == executable)
      found.push_back(std::stoi(name));
  }
  return found;
}

// Kills `pids` (the clients the agent launched, stand-ins left behind) and
// waits up to 2 s for them to be gone; those that are the driver's children
// (adopted orphans) are reaped.
void killAll(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  const auto end = Clock::now() + 2s;
  for (pid_t pid : pids) {
    while (Clock::now() < end && !Reaper::shared().statusOf(pid) &&
           fs::exists("/proc/" + std::to_string(pid) + "/exe"))
      std::this_thread::sleep_for(10ms);
  }
}

// ---- The agent's figures ---------------------------------------------------------

struct Figures {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  long rssKiB = 0;
  long peakKiB = 0;
};

std::size_t entriesIn(const std::string& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++count;
  return count;
}

long statusKiB(const std::string& status, const std::string& key) {
  const std::size_t at = status.find(key + ":");
  return at == std::string::npos ? 0
                                 : std::strtol(status.c_str() + at + key.size() + 1, nullptr, 10);
}

Figures figuresOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {entriesIn(proc + "/fd"), entriesIn(proc + "/task"), statusKiB(status, "VmRSS"),
          statusKiB(status, "VmHWM")};
}

std::string describe(const Figures& figures) {
  char line[160];
  std::snprintf(line, sizeof line, "%zu descriptors, %zu threads, RSS %.1f MiB (peak %.1f MiB)",
                figures.descriptors, figures.threads, figures.rssKiB / 1024.0,
                figures.peakKiB / 1024.0);
  return line;
}

// ---- The ledger: what was sent, what arrived ---------------------------------

// All threads record here; the checks are made at the end.
class Ledger {
 public:
  // A connection of a plug-in whose envelopes are checked.
  std::int64_t newConnection() {
    std::lock_guard lock(mutex_);
    ++connections_;
    return connections_;
  }

  std::int64_t nextEnvelopeSeq() { return ++envelopeSeq_; }

  // An envelope written whole to the socket: it must reach the watcher.
  void envelopeSent(std::int64_t conn, std::int64_t seq) {
    std::lock_guard lock(mutex_);
    sent_[conn].push_back(seq);
    sentAt_[seq] = Clock::now();
    ++sentCount_;
  }

  // An envelope the watcher received.
  void envelopeArrived(const Tag& tag) {
    std::lock_guard lock(mutex_);
    arrived_[tag.conn].push_back(tag.seq);
    ++arrivedCount_;
    if (!tag.intact) ++envelopesCorrupted_;
    if (const auto sent = sentAt_.find(tag.seq); sent != sentAt_.end()) {
      envelopeDelays_.push_back(Clock::now() - sent->second);
      sentAt_.erase(sent);
    }
  }

  void foreignEnvelopeArrived() { ++foreignEnvelopes_; }

  // Whether every envelope sent whole has arrived.
  bool allEnvelopesArrived() {
    std::lock_guard lock(mutex_);
    return arrivedCount_ >= sentCount_;
  }

  // The seq of a reply about to be posted.
  std::int64_t postReply() {
    std::lock_guard lock(mutex_);
    replyPostedAt_.push_back(Clock::now());
    return ++replySeq_;
  }
  std::int64_t lastReplyPosted() const { return replySeq_; }

  // A reply that reached the well-behaved plug-in: how long it took; NO
  // when that was longer than kLatestReply.
  bool replyArrived(std::int64_t seq) {
    std::lock_guard lock(mutex_);
    if (seq < 1 || seq > static_cast<std::int64_t>(replyPostedAt_.size())) return true;
    const Clock::duration delay = Clock::now() - replyPostedAt_[seq - 1];
    replyDelays_.push_back(delay);
    if (delay <= kLatestReply) return true;
    ++repliesLate_;
    return false;
  }

  // A well-behaved session's replies, in order of arrival; `until`: the last
  // reply that it was sure to be served (a reply posted after it decided to
  // close, when that one came), otherwise its last arrival.
  void sessionEnded(std::vector<std::int64_t> replies, std::int64_t until, bool cutOff,
                    std::int64_t corrupted) {
    std::lock_guard lock(mutex_);
    ++sessions_;
    if (cutOff) ++sessionsCutOff_;
    repliesCorrupted_ += corrupted;
    sessionReplies_.push_back({std::move(replies), until});
  }

  void closingReplyMissing() { ++closingRepliesMissing_; }

  void count(const std::string& what, std::int64_t n = 1) {
    std::lock_guard lock(mutex_);
    counters_[what] += n;
  }

  std::int64_t counter(const std::string& what) {
    std::lock_guard lock(mutex_);
    return counters_[what];
  }

  void outlookRun(bool loaded, const std::string& events) {
    std::lock_guard lock(mutex_);
    ++outlookRuns_;
    if (loaded) {
      ++outlookLoaded_;
    } else if (outlookFailures_.size() < 10) {
      outlookFailures_.push_back(events);
    }
  }

  std::string progress() {
    std::lock_guard lock(mutex_);
    char line[200];
    std::snprintf(line, sizeof line,
                  "plug-in->client %" PRId64 "/%" PRId64 " arrived; client->plug-in %" PRId64
                  " posted; %" PRId64 " sessions; Outlook %" PRId64 "/%" PRId64 " loaded",
                  arrivedCount_, sentCount_, replySeq_.load(), sessions_, outlookLoaded_,
                  outlookRuns_);
    return line;
  }

  // Prints the checks' results; answers the number of faults.
  std::int64_t report() {
    std::lock_guard lock(mutex_);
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

 private:
  struct Session {
    std::vector<std::int64_t> replies;
    std::int64_t until;
  };

  static std::string spread(std::vector<Clock::duration> delays) {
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

  std::int64_t reportEnvelopes() {
    std::int64_t lost = 0, duplicated = 0, reordered = 0, unexpected = 0;
    for (const auto& [conn, sent] : sent_) {
      const auto& arrived = arrived_[conn];
      std::map<std::int64_t, int> seen;
      std::int64_t highest = 0;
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
      for (const auto& [seq, times] : seen)
        if (!expected.contains(seq)) ++unexpected;
    }
    for (const auto& [conn, arrived] : arrived_)
      if (!sent_.contains(conn)) unexpected += static_cast<std::int64_t>(arrived.size());
    std::printf("plug-in -> client: %" PRId64 " connections, %" PRId64
                " envelopes written whole, %" PRId64 " arrived; lost %" PRId64
                ", duplicated %" PRId64 ", out of order %" PRId64 ", corrupted %" PRId64
                ", never sent whole %" PRId64 "; %" PRId64 " messages of others\n",
                connections_, sentCount_, arrivedCount_, lost, duplicated, reordered,
                envelopesCorrupted_, unexpected, foreignEnvelopes_.load());
    return lost + duplicated + reordered + envelopesCorrupted_ + unexpected;
  }

  std::int64_t reportReplies() {
    std::int64_t inWindows = 0, arrived = 0, lost = 0, duplicated = 0, reordered = 0;
    std::set<std::int64_t> everywhere;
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
      if (session.replies.empty()) continue;
      const std::int64_t first = *std::min_element(session.replies.begin(), session.replies.end());
      for (std::int64_t seq = first; seq <= session.until; ++seq) {
        ++inWindows;
        if (!seen.contains(seq)) ++lost;
      }
    }
    std::printf("client -> plug-in: %" PRId64 " replies posted, %" PRId64
                " while a well-behaved plug-in was served, %" PRId64 " arrived; lost %" PRId64
                ", duplicated %" PRId64 ", out of order %" PRId64 ", corrupted %" PRId64
                "; %" PRId64 " well-behaved sessions, %" PRId64 " cut off by the agent, %" PRId64
                " closing replies missing\n",
                replySeq_.load(), inWindows, arrived, lost, duplicated, reordered,
                repliesCorrupted_, sessions_, sessionsCutOff_, closingRepliesMissing_.load());
    std::printf("  %" PRId64
                " replies reached a well-behaved plug-in more than %.0f s after "
                "they were posted\n",
                repliesLate_, secondsOf(kLatestReply));
    return lost + duplicated + reordered + repliesCorrupted_ + sessionsCutOff_ +
           closingRepliesMissing_ + repliesLate_;
  }

  std::int64_t reportOutlook() {
    std::printf("Outlook: %" PRId64 " runs, %" PRId64
                " got what they should (the four load events in order, or none when they "
                "never registered)\n",
                outlookRuns_, outlookLoaded_);
    for (const std::string& failure : outlookFailures_) std::printf("  %s\n", failure.c_str());
    return outlookRuns_ - outlookLoaded_;
  }

  std::mutex mutex_;
  std::int64_t connections_ = 0;
  std::atomic<std::int64_t> envelopeSeq_{0};
  std::map<std::int64_t, std::vector<std::int64_t>> sent_, arrived_;
  std::int64_t sentCount_ = 0, arrivedCount_ = 0, envelopesCorrupted_ = 0;
  std::atomic<std::int64_t> foreignEnvelopes_{0};
  std::atomic<std::int64_t> replySeq_{0};
  std::map<std::int64_t, Clock::time_point> sentAt_;
  std::vector<Clock::time_point> replyPostedAt_;
  std::vector<Clock::duration> envelopeDelays_, replyDelays_;
  std::vector<Session> sessionReplies_;
  std::int64_t sessions_ = 0, sessionsCutOff_ = 0, repliesCorrupted_ = 0, repliesLate_ = 0;
  std::atomic<std::int64_t> closingRepliesMissing_{0};
  std::map<std::string, std::int64_t> counters_;
  std::int64_t outlookRuns_ = 0, outlookLoaded_ = 0;
  std::vector<std::string> outlookFailures_;
};

// ---- A plug-in's connection ------------------------------------------------------

// One connection to the agent's socket, non-blocking: texts queued for
// sending are written as the agent takes them, and what the agent writes is
// split into JSON texts.
class PluginConnection {
 public:
  // Connects, retrying while the agent's backlog is full, until `limit`
  // has passed; nullptr when it cannot.
  static std::unique_ptr<PluginConnection> open(const std::string& path, Clock::duration limit) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return nullptr;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return std::unique_ptr<PluginConnection>(new PluginConnection(fd));
      ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  ~PluginConnection() { ::close(fd_); }
  PluginConnection(const PluginConnection&) = delete;
  PluginConnection& operator=(const PluginConnection&) = delete;

  int fd() const { return fd_; }

  // Queues `bytes`; `seq`, when given, is reported by flush() once the
  // last byte has been written.
  void queue(const std::string& bytes, std::optional<std::int64_t> seq = std::nullopt) {
    outgoing_ += bytes;
    if (seq) ends_.push_back({queuedTotal_ + outgoing_.size(), *seq});
  }

  bool hasOutgoing() const { return !outgoing_.empty(); }

  // Writes what the socket takes now; answers the seqs written whole, or
  // none when the connection failed.
  std::optional<std::vector<std::int64_t>> flush() {
    std::vector<std::int64_t> done;
    while (!outgoing_.empty()) {
      const ssize_t written =
          ::send(fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (written <= 0) return std::nullopt;
      outgoing_.erase(0, static_cast<std::size_t>(written));
      queuedTotal_ += static_cast<std::size_t>(written);
    }
    while (!ends_.empty() && ends_.front().first <= queuedTotal_) {
      done.push_back(ends_.front().second);
      ends_.pop_front();
    }
    return done;
  }

  // Writes at most `count` queued bytes; NO when the connection failed.
  bool flushSome(std::size_t count) {
    const ssize_t written = ::send(fd_, outgoing_.data(), std::min(count, outgoing_.size()),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) outgoing_.erase(0, static_cast<std::size_t>(written));
    return written > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }

  enum class ReadResult { More, End };

  // Reads what has arrived and appends the complete texts to `texts`.
  ReadResult read(std::vector<std::string>& texts) {
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::More;
      if (count <= 0) return ReadResult::End;
      for (std::string& text : splitter_.feed(std::string_view(buffer, count)))
        texts.push_back(std::move(text));
    }
  }

  // Waits until the socket can be read (when `reading`), written (when
  // there is something to write), or has been hung up, for at most
  // `limit`. Answers the poll events.
  short wait(bool reading, Clock::duration limit) {
    pollfd entry{fd_, static_cast<short>((reading ? POLLIN : 0) | (hasOutgoing() ? POLLOUT : 0)),
                 0};
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(limit).count());
    if (::poll(&entry, 1, std::max(ms, 0)) <= 0) return 0;
    return entry.revents;
  }

 private:
  explicit PluginConnection(int fd) : fd_(fd) {}

  int fd_;
  std::string outgoing_;
  // Bytes written so far, and where each tracked text ends in that count.
  std::size_t queuedTotal_ = 0;
  std::deque<std::pair<std::size_t, std::int64_t>> ends_;
  // Texts up to 16 MiB: the oversize replies are counted, not dropped.
  hv::JsonMessageSplitter splitter_{16u << 20};
};

// An envelope as the plug-in's channel writes it: pretty-printed JSON.
std::string envelopeText(std::int64_t conn, std::int64_t seq) {
  return *hv::hStringUtils::toJSONString(Value(
      Dictionary{{hv::kActionIdKey, "7"}, {hv::kContentKey, contentFor("plugin", conn, seq)}}));
}

// ---- The well-behaved plug-in --------------------------------------------------

// Connects, sends an envelope every kEnvelopeInterval and reads the agent's
// messages for 5-20 s (pausing its reading for 2-4 s in one session of
// three), then closes cleanly: it waits for a reply posted after it decided
// to close, stops writing, and reads until the agent ends the connection.
class WellBehavedPlugin {
 public:
  WellBehavedPlugin(std::string socketPath, Ledger& ledger, unsigned seed)
      : socketPath_(std::move(socketPath)), ledger_(ledger), random_(seed) {}

  void run() {
    while (!stopping) {
      session();
      pauseFor(std::chrono::milliseconds(random_() % 500));
    }
  }

 private:
  struct State {
    std::unique_ptr<PluginConnection> connection;
    std::int64_t conn = 0;
    std::vector<std::int64_t> replies;
    std::int64_t corrupted = 0;
    bool ended = false;      // the agent ended the connection
    bool lateNoted = false;  // a late reply has been noted
  };

  void session() {
    State state;
    state.connection = PluginConnection::open(socketPath_, 5s);
    if (!state.connection) {
      ledger_.count("well-behaved connects that failed");
      pauseFor(1s);
      return;
    }
    state.conn = ledger_.newConnection();
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(5000 + random_() % 15000);
    const bool pauses = random_() % 3 == 0;
    const auto pauseStart = start + std::chrono::milliseconds(random_() % 4000);
    const auto pauseEnd = pauseStart + std::chrono::milliseconds(2000 + random_() % 2000);
    auto nextSend = start;
    while (!state.ended && !stopping && Clock::now() < end) {
      const auto now = Clock::now();
      if (now >= nextSend) {
        const std::int64_t seq = ledger_.nextEnvelopeSeq();
        state.connection->queue(envelopeText(state.conn, seq), seq);
        nextSend += kEnvelopeInterval;
      }
      const bool reading = !pauses || now < pauseStart || now >= pauseEnd;
      exchange(state, reading, nextSend - Clock::now());
    }
    close(state);
  }

  // One wait on the socket and whatever it allows: writing, reading.
  void exchange(State& state, bool reading, Clock::duration limit) {
    const short events = state.connection->wait(reading, std::max<Clock::duration>(limit, 0ms));
    if (events & POLLOUT || state.connection->hasOutgoing()) {
      const auto written = state.connection->flush();
      if (!written) {
        state.ended = true;
        return;
      }
      for (std::int64_t seq : *written) ledger_.envelopeSent(state.conn, seq);
    }
    if (reading && (events & (POLLIN | POLLHUP | POLLERR))) receive(state);
  }

  void receive(State& state) {
    std::vector<std::string> texts;
    if (state.connection->read(texts) == PluginConnection::ReadResult::End) state.ended = true;
    for (const std::string& text : texts) {
      const std::optional<Value> message = hv::hStringUtils::toArrayOrNSDictionary(text);
      const std::optional<Tag> tag = message ? tagOf(*message) : std::nullopt;
      if (tag && tag->kind == "reply") {
        state.replies.push_back(tag->seq);
        if (!ledger_.replyArrived(tag->seq) && !state.lateNoted) {
          state.lateNoted = true;
          note("a reply reached the well-behaved plug-in more than " +
               std::to_string(std::lround(secondsOf(kLatestReply))) + " s late");
        }
        if (!tag->intact) ++state.corrupted;
      } else if (message && message->find(hv::kActionIdKey) &&
                 *message->find(hv::kActionIdKey) == Value("200")) {
        ledger_.count("version answers");
      } else {
        ledger_.count("other messages to the plug-in");
      }
    }
  }

  // The clean close; records the session.
  void close(State& state) {
    if (hurrying) return;
    const std::int64_t closing = ledger_.lastReplyPosted() + 1;
    const auto limit = Clock::now() + kCloseWait;
    const auto lastReply = [&] { return state.replies.empty() ? 0 : state.replies.back(); };
    // Everything queued goes out, and a reply posted from now on comes in.
    while (!state.ended && Clock::now() < limit &&
           (state.connection->hasOutgoing() || (!state.replies.empty() && lastReply() < closing)))
      exchange(state, true, 100ms);
    const bool closingArrived = !state.replies.empty() && lastReply() >= closing;
    if (!state.replies.empty() && !closingArrived && !state.ended) ledger_.closingReplyMissing();
    const bool cutOff = state.ended;
    ::shutdown(state.connection->fd(), SHUT_WR);
    while (!state.ended && Clock::now() < limit + kCloseWait) exchange(state, true, 100ms);
    const std::int64_t until = closingArrived ? closing : lastReply();
    ledger_.sessionEnded(std::move(state.replies), until, cutOff, state.corrupted);
    if (cutOff) note("the agent disconnected a well-behaved plug-in");
  }

  std::string socketPath_;
  Ledger& ledger_;
  std::mt19937 random_;
};

// ---- Intruding plug-ins ---------------------------------------------------------

// Every 4-12 s one plug-in that does not behave: it vanishes in the middle of
// a write (after envelopes that must still arrive), writes garbage or a text
// too long for the agent, or, from a minute on and every 90 s, stops
// reading for 20 s once the agent serves it.
class IntrudingPlugins {
 public:
  IntrudingPlugins(std::string socketPath, Ledger& ledger, unsigned seed)
      : socketPath_(std::move(socketPath)), ledger_(ledger), random_(seed) {}

  void run() {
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

 private:
  // Writes everything queued, for at most 5 s; answers the seqs written
  // whole (those that must arrive).
  std::vector<std::int64_t> writeOut(PluginConnection& connection) {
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
  void vanish() {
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
  void garbage() {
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
  void oversize() {
    auto connection = PluginConnection::open(socketPath_, 5s);
    if (!connection) return;
    connection->queue("{\"actionId\":\"7\",\"content\":\"" + std::string(2u << 20, 'o') + "\"}");
    writeOut(*connection);
    ledger_.count("oversize texts");
  }

  // Connects, and once the agent serves it (something has arrived) reads
  // nothing for kStuckFor, unless the agent hangs up first.
  void stuck() {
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

  std::string socketPath_;
  Ledger& ledger_;
  std::mt19937 random_;
};

}  // namespace

namespace {

// ---- Stand-in Outlooks ------------------------------------------------------------

// One stand-in Outlook at a time: it starts, stays up for 8-16 s after it
// has registered on the bus, and quits; then the next starts after 1-4 s.
// When the stand-in can start slowly, runs register at once, 0.1 s, 2.5 s or
// 6 s after their start, or exit after 1.5 s without ever registering. A run
// that stayed up its whole time must have received the four load events, in
// order, once; one that never registered, none.
class OutlookRuns {
 public:
  OutlookRuns(std::string standin, std::string scratch, std::string bundleExecutable,
              Ledger& ledger, unsigned seed)
      : standin_(std::move(standin)),
        scratch_(std::move(scratch)),
        bundleExecutable_(std::move(bundleExecutable)),
        ledger_(ledger),
        random_(seed) {}

  void run() {
    const bool slowStarts = takesSlowStarts();
    note(slowStarts ? "stand-in Outlooks start slowly too" : "stand-in Outlooks start at once");
    while (!pauseFor(std::chrono::milliseconds(1000 + random_() % 3000)))
      oneRun(slowStarts ? kStarts[random_() % kStarts.size()] : kStarts[0]);
  }

 private:
  struct Start {
    int registerAfterMs;  // 0: at once, in the ordinary way
    bool exitsFirst;      // exits at that time instead of registering
  };
  static constexpr std::array<Start, 6> kStarts = {
      {{0, false}, {0, false}, {100, false}, {2500, false}, {6000, false}, {1500, true}}};

  // Whether the stand-in knows --register-after: its usage says so.
  bool takesSlowStarts() {
    const std::string usage = scratch_ + "/outlook_standin.usage";
    const pid_t pid = spawn({standin_}, usage);
    if (pid == 0 || !Reaper::shared().waitFor(pid, 5s)) return false;
    std::ifstream in(usage);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("--register-after=") != std::string::npos;
  }

  void oneRun(const Start& start) {
    // The stand-in moves its own copy into the bundle once it is Outlook.
    const std::string staging = scratch_ + "/outlook_standin";
    const std::string record = scratch_ + "/outlook.record";
    std::error_code error;
    fs::remove(record, error);
    fs::copy_file(standin_, staging, fs::copy_options::overwrite_existing, error);
    if (error) return;
    std::vector<std::string> command{staging, record, bundleExecutable_};
    if (start.registerAfterMs > 0)
      command.push_back("--register-after=" + std::to_string(start.registerAfterMs));
    if (start.exitsFirst) command.push_back("--exit-before-registering");
    const pid_t pid = spawn(command, scratch_ + "/outlook.log");
    if (pid == 0) return;
    using std::chrono::milliseconds;
    const auto spread = std::chrono::duration_cast<milliseconds>(kOutlookUpMax - kOutlookUpMin);
    const auto up = milliseconds(start.registerAfterMs) + kOutlookUpMin +
                    milliseconds(random_() % spread.count());
    const bool cutShort = pauseFor(up);
    Reaper::shared().end(pid);
    if (cutShort) return;
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty() && lines.front() == "ready") lines.erase(lines.begin());
    std::string events;
    for (const std::string& line : lines) events += (events.empty() ? "" : ", ") + line;
    const bool loaded = start.exitsFirst ? lines.empty() : lines == kFourEvents;
    std::string kind =
        start.registerAfterMs == 0
            ? "an Outlook run"
            : "an Outlook run registering after " + std::to_string(start.registerAfterMs) + " ms";
    if (start.exitsFirst)
      kind = "an Outlook run exiting after " + std::to_string(start.registerAfterMs) +
             " ms unregistered";
    if (!loaded) note(kind + " got: " + (events.empty() ? "nothing" : events));
    ledger_.outlookRun(loaded, kind + " got: " + (events.empty() ? "nothing" : events));
  }

  std::string standin_, scratch_, bundleExecutable_;
  Ledger& ledger_;
  std::mt19937 random_;
};

// ---- The meeting client -----------------------------------------------------------

// This program's part on the bus, run by timers on the main thread: it
// watches what the plug-ins send, posts replies and requests, and makes the
// client that the agent launched quit now and then.
class MeetingClient {
 public:
  MeetingClient(hv::LinuxRunLoop& loop, hv::NotificationCenter& center, Ledger& ledger,
                std::string clientExecutable)
      : loop_(loop),
        center_(center),
        ledger_(ledger),
        clientExecutable_(std::move(clientExecutable)) {}

  ~MeetingClient() { center_.removeObserver(this); }
  MeetingClient(const MeetingClient&) = delete;
  MeetingClient& operator=(const MeetingClient&) = delete;

  // Watches the plug-ins' envelopes; answers once the watch is in force.
  bool watch() {
    center_.addObserver(this, hv::kPluginToClient, [this](const hv::Notification& notification) {
      const std::optional<Tag> tag =
          notification.userInfo ? tagOf(*notification.userInfo) : std::nullopt;
      if (tag && tag->kind == "plugin")
        ledger_.envelopeArrived(*tag);
      else
        ledger_.foreignEnvelopeArrived();
    });
    bool echoed = false;
    const std::string probe = "Soak.Probe." + std::to_string(::getpid());
    center_.addObserver(&echoed, probe, [&](const hv::Notification&) {
      echoed = true;
      loop_.stop();
    });
    center_.postNotification(probe, std::nullopt);
    auto timeout = loop_.scheduleRepeatingTimer(10s, [this] { loop_.stop(); });
    loop_.run();
    center_.removeObserver(&echoed);
    return echoed;
  }

  // Starts the timers of the mix.
  void start() {
    every(kReplyInterval, [this] { postReply(); });
    every(kVersionRequestInterval,
          [this] { center_.postNotification(hv::kGetClientVersionRequest, std::nullopt); });
    every(kLaunchRequestInterval, [this] {
      center_.postNotification(hv::kLaunchClientRequest, std::nullopt);
      ledger_.count("launch requests");
    });
    every(kUpdateRequestInterval, [this] {
      center_.postNotification(hv::kClientToAgent, Value(Dictionary{{hv::kActionIdKey, "2"}}));
    });
    every(kOddNotificationInterval, [this] { postOddNotification(); });
    every(kClientQuitInterval, [this] { quitClients(); });
    every(1s, [this] { countClients(); });
  }

  // Ends the timers.
  void stop() {
    for (auto& timer : timers_) timer->invalidate();
    timers_.clear();
  }

  // Ends every client the agent launched and removes its record.
  void quitClients() {
    killAll(processesRunning(clientExecutable_));
    std::error_code ignored;
    fs::remove_all(clientExecutable_ + ".record", ignored);
  }

  std::size_t mostClientsAtOnce() const { return mostClients_; }
  std::size_t clientsLaunched() const { return clientsSeen_.size(); }

  // Posts the next reply: its seq, and the text that goes with it.
  void postReply() {
    const std::int64_t seq = ledger_.postReply();
    center_.postNotification(
        hv::kClientToPlugin,
        Value(Dictionary{{hv::kActionIdKey, "5"}, {hv::kContentKey, contentFor("reply", 0, seq)}}));
  }

 private:
  // Notifications that a real desktop may carry besides the soak's own:
  // replies without user info, with odd members or too long for the
  // plug-in; update requests with codes that mean nothing; requests with
  // user info nobody reads; a name nobody observes with 4 MiB.
  void postOddNotification() {
    const std::string big(1u << 20, 'b');
    switch (odd_++ % 8) {
      case 0:
        center_.postNotification(hv::kClientToPlugin, std::nullopt);
        break;
      case 1:
        center_.postNotification(hv::kClientToPlugin,
                                 Value(Dictionary{{"actionId", Value(5)},
                                                  {"content", Value::null()},
                                                  {"\"}{", Value(hv::Array{1.5, true, "\x02"})}}));
        break;
      case 2:
        center_.postNotification(hv::kClientToPlugin, Value(Dictionary{{hv::kActionIdKey, "5"},
                                                                       {hv::kContentKey, big}}));
        break;
      case 3:
        center_.postNotification(hv::kClientToAgent, Value(Dictionary{{hv::kActionIdKey, "abc"}}));
        break;
      case 4:
        center_.postNotification(hv::kClientToAgent, std::nullopt);
        break;
      case 5:
        center_.postNotification(hv::kGetClientVersionRequest,
                                 Value(Dictionary{{"unexpected", big}}));
        break;
      case 6:
        center_.postNotification("Soak.Unobserved",
                                 Value(Dictionary{{"big", big + big + big + big}}));
        break;
      default:
        center_.postNotification(hv::kClientToAgent,
                                 Value(Dictionary{{hv::kActionIdKey, "99999999999999999999"}}));
        break;
    }
    ledger_.count("odd notifications");
  }

  void every(std::chrono::nanoseconds interval, std::function<void()> work) {
    timers_.push_back(loop_.scheduleRepeatingTimer(interval, std::move(work)));
  }

  void countClients() {
    Reaper::shared().collect();
    const std::vector<pid_t> running = processesRunning(clientExecutable_);
    mostClients_ = std::max(mostClients_, running.size());
    clientsSeen_.insert(running.begin(), running.end());
  }

  hv::LinuxRunLoop& loop_;
  hv::NotificationCenter& center_;
  Ledger& ledger_;
  std::string clientExecutable_;
  std::vector<std::shared_ptr<hv::Timer>> timers_;
  std::size_t mostClients_ = 0;
  std::set<pid_t> clientsSeen_;
  unsigned odd_ = 0;
};

}  // namespace

namespace {

// ---- The installation ----------------------------------------------------------

void writeFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string infoPlist(const std::string& identifier, const std::string& executable,
                      const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string><key>CFBundleExecutable</key><string>" + executable +
         "</string><key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n";
}

// A throwaway home folder (with Outlook's container) and system root: the
// stand-in meeting client installed as /Applications/HalvoDesk.app, the
// stand-in launcher, a codesign that accepts everything, and an Outlook
// bundle for the stand-in Outlooks to move into.
struct Installation {
  std::string scratch, home, root, container, socketPath, clientExecutable, outlookExecutable,
      launcherExecutable;

  // `withContainer`: Outlook's container is made now, else left to the run.
  bool layOut(const std::string& peers, bool withContainer) {
    std::string pattern = (fs::temp_directory_path() / "hv-soak.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    scratch = pattern;
    home = scratch + "/home";
    root = scratch + "/root";
    container = home + "/Library/Containers/com.microsoft.Outlook/Data";
    socketPath = container + "/s.hop";
    std::error_code error;
    if (withContainer) fs::create_directories(container, error);

    const std::string client = root + "/Applications/HalvoDesk.app/Contents";
    writeFile(client + "/Info.plist", infoPlist("halvo.xos", "HalvoDesk", "5.17.2 (4310)"));
    clientExecutable = client + "/MacOS/HalvoDesk";
    const std::string launcher =
        root + "/Applications/HalvoOutlookPlugin/PluginLauncher.app/Contents";
    writeFile(launcher + "/Info.plist",
              infoPlist("halvo.olpluginlauncher", "PluginLauncher", "1.0"));
    const std::string outlook = root + "/Applications/Microsoft Outlook.app/Contents";
    writeFile(outlook + "/Info.plist",
              infoPlist("com.microsoft.Outlook", "Microsoft Outlook", "16.0"));
    outlookExecutable = outlook + "/MacOS/Microsoft Outlook";
    writeFile(root + "/usr/bin/codesign", "#!/bin/sh\nexit 0\n");
    fs::create_directories(launcher + "/MacOS", error);
    fs::create_directories(fs::path(clientExecutable).parent_path(), error);
    fs::create_directories(fs::path(outlookExecutable).parent_path(), error);
    fs::permissions(root + "/usr/bin/codesign", fs::perms::owner_all, error);
    fs::copy_file(peers + "/meeting_client_standin", clientExecutable, error);
    if (error) return false;
    launcherExecutable = launcher + "/MacOS/PluginLauncher";
    fs::copy_file(peers + "/launcher_standin", launcherExecutable, error);
    return !error;
  }

  // Removes everything, after killing what still runs from it.
  void remove() {
    if (scratch.empty()) return;
    std::vector<pid_t> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      std::error_code ignored;
      const std::string program = fs::read_symlink(entry.path() / "exe", ignored).string();
      if (program.rfind(scratch + "/", 0) == 0)
        left.push_back(std::stoi(entry.path().filename().string()));
    }
    killAll(left);
    fs::remove_all(scratch, error);
    scratch.clear();
  }
};

// Whether SIGINT or SIGTERM has come (they are blocked and wait).
bool interruptPending() {
  sigset_t pending;
  ::sigpending(&pending);
  return ::sigismember(&pending, SIGINT) == 1 || ::sigismember(&pending, SIGTERM) == 1;
}

// Polls `done` every 20 ms for up to `limit`; NO on time-out or interrupt.
bool waitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end || interruptPending()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// ---- The run ---------------------------------------------------------------------

class SoakRun {
 public:
  // `lateContainer`: Outlook's container is made only kContainerLate after
  // the agent started, as on a login before Outlook's first run.
  SoakRun(std::string build, Clock::duration duration, unsigned seed, bool lateContainer)
      : build_(std::move(build)), duration_(duration), seed_(seed), lateContainer_(lateContainer) {}

  ~SoakRun() { tearDown(); }
  SoakRun(const SoakRun&) = delete;
  SoakRun& operator=(const SoakRun&) = delete;

  // Sets up, runs the mix, checks and reports; answers the exit status.
  int run() {
    if (!setUp()) {
      std::fprintf(stderr, "soak: %s\n", interruptPending() ? "interrupted" : failure_.c_str());
      return interruptPending() ? 130 : 2;
    }
    std::printf("soak: %.0f s, seed %u, agent pid %d, scratch %s\n", secondsOf(duration_), seed_,
                agent_, installed_.scratch.c_str());
    const Figures atStart = figuresOf(agent_);
    std::printf("agent at start: %s\n", describe(atStart).c_str());
    std::fflush(stdout);

    const bool completed = runMix();
    stopMix();
    if (completed && !agentDied()) drain();
    client_->quitClients();
    std::this_thread::sleep_for(2s);  // the agent notices the client's end
    const bool died = agentDied();
    const Figures atEnd = died ? Figures{} : figuresOf(agent_);
    const bool endedCleanly = died || endAgent();

    std::printf("\n");
    std::printf("agent at start: %s\n", describe(atStart).c_str());
    std::printf("agent at end:   %s\n", died ? "(dead)" : describe(atEnd).c_str());
    if (!endedCleanly) std::printf("the agent did not end with status 0 on SIGTERM\n");
    const std::int64_t faults = report(died) + (endedCleanly ? 0 : 1);
    if (!completed) {
      std::printf("result: INTERRUPTED\n");
      return 130;
    }
    std::printf("result: %s\n", faults == 0 && !died ? "PASS" : "FAIL");
    return faults == 0 && !died ? 0 : 1;
  }

 private:
  bool setUp() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string peers = build_ + "/tests/peers";
    const std::string agent =
        build_ + "/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent";
    for (const std::string& program :
         {agent, peers + "/outlook_standin", peers + "/meeting_client_standin",
          peers + "/launcher_standin"})
      if (::access(program.c_str(), X_OK) != 0) return fail("missing " + program + " (build it)");
    if (!installed_.layOut(peers, !lateContainer_))
      return fail("cannot lay out the scratch folder");
    ::setenv("HOME", installed_.home.c_str(), 1);
    ::setenv("HV_SYSTEM_ROOT", installed_.root.c_str(), 1);
    ::setenv("HV_SYSTEM_VERSION", "10.15.7", 1);
    if (!startBus()) return fail("no private session bus (dbus-daemon)");
    agent_ = spawn({agent}, installed_.scratch + "/agent.log");
    if (agent_ == 0) return fail("the agent did not start");
    if (lateContainer_ && !makeContainerLate()) return false;
    if (!waitUntil([&] { return fs::is_socket(installed_.socketPath); }, 15s))
      return fail("the agent's socket did not appear");
    std::string error;
    // The loop and the bus only: the driver needs no other platform service.
    loop_ = hv::LinuxRunLoop::create();
    if (!loop_) return fail("cannot make a run loop");
    center_ = hv::DBusNotificationCenter::create(*loop_, &error);
    if (!center_) return fail("cannot reach the private bus: " + error);
    client_ =
        std::make_unique<MeetingClient>(*loop_, *center_, ledger_, installed_.clientExecutable);
    if (!client_->watch()) return fail("the watch of the plug-ins' envelopes did not take hold");
    if (!agentAnswers()) return fail("the agent did not answer a version request");
    return true;
  }

  bool fail(const std::string& why) {
    failure_ = why;
    return false;
  }

  // Makes Outlook's container kContainerLate after the agent started (the
  // agent must have made nothing meanwhile) and tells how soon the socket
  // followed.
  bool makeContainerLate() {
    waitUntil([] { return false; }, kContainerLate);
    if (interruptPending()) return fail("interrupted");
    std::error_code error;
    if (agentDied()) return fail("the agent died while Outlook's container was missing");
    if (fs::exists(installed_.home + "/Library", error))
      return fail("the agent made Outlook's folders");
    fs::create_directories(installed_.container, error);
    const auto made = Clock::now();
    while (!fs::is_socket(installed_.socketPath, error) && Clock::now() - made < 15s)
      std::this_thread::sleep_for(1ms);
    if (!fs::is_socket(installed_.socketPath, error))
      return fail("no socket after Outlook's container was made");
    std::printf("container made %.1f s after the agent started; socket bound %.1f ms later\n",
                secondsOf(kContainerLate), secondsOf(Clock::now() - made) * 1000);
    return true;
  }

  bool startBus() {
    const std::string addressFile = installed_.scratch + "/bus.address";
    bus_ =
        spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              addressFile);
    std::string address;
    waitUntil(
        [&] {
          std::ifstream in(addressFile);
          return std::getline(in, address) && in && !address.empty();
        },
        10s);
    if (bus_ == 0 || address.rfind("unix:", 0) != 0) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }

  // Asks for the client's version until the answer comes over the socket:
  // then the agent observes the bus and serves its socket.
  bool agentAnswers() {
    auto probe = PluginConnection::open(installed_.socketPath, 5s);
    if (!probe) return false;
    for (int attempt = 0; attempt < 60 && !interruptPending(); ++attempt) {
      center_->postNotification(hv::kGetClientVersionRequest, std::nullopt);
      const auto end = Clock::now() + 250ms;
      std::vector<std::string> texts;
      while (Clock::now() < end && texts.empty()) {
        probe->wait(true, 50ms);
        if (probe->read(texts) == PluginConnection::ReadResult::End) return false;
      }
      if (!texts.empty()) {
        probe.reset();
        std::this_thread::sleep_for(500ms);  // the agent closes its end
        return true;
      }
    }
    return false;
  }

  // Runs the mix for the run's time; NO when interrupted.
  bool runMix() {
    mixStart = Clock::now().time_since_epoch().count();
    startThread([this] { WellBehavedPlugin(installed_.socketPath, ledger_, seed_).run(); });
    startThread([this] { IntrudingPlugins(installed_.socketPath, ledger_, seed_ + 1).run(); });
    startThread([this] {
      OutlookRuns(build_ + "/tests/peers/outlook_standin", installed_.scratch,
                  installed_.outlookExecutable, ledger_, seed_ + 2)
          .run();
    });
    client_->start();
    const auto start = Clock::now();
    bool timeUp = false;
    auto figures = loop_->scheduleRepeatingTimer(kFiguresInterval, [&] {
      note("agent: " + describe(figuresOf(agent_)) + "; " + ledger_.progress());
    });
    auto watchdog = loop_->scheduleRepeatingTimer(500ms, [&] {
      timeUp = Clock::now() - start >= duration_;
      if (timeUp || agentDied()) loop_->stop();
    });
    loop_->run();
    const bool completed = timeUp || agentDied();
    hurrying = !completed;
    return completed;
  }

  void startThread(std::function<void()> work) {
    threads_.emplace_back([this, work = std::move(work)] {
      work();
      ++threadsDone_;
    });
  }

  // Stops every part of the mix; the well-behaved plug-in closes cleanly.
  void stopMix() {
    stopping = true;
    client_->stop();
    // The plug-in's last session waits for a reply: they keep coming, and
    // the watch goes on.
    auto replies = loop_->scheduleRepeatingTimer(kReplyInterval, [this] { client_->postReply(); });
    while (threadsDone_ < threads_.size()) runLoopFor(100ms);
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // Runs the main loop (so that the watch goes on) for `span`.
  void runLoopFor(Clock::duration span) {
    auto timer = loop_->scheduleRepeatingTimer(span, [&] { loop_->stop(); });
    loop_->run();
  }

  // Waits for envelopes still on their way to the watcher.
  void drain() {
    const auto end = Clock::now() + kDrainWait;
    while (!ledger_.allEnvelopesArrived() && Clock::now() < end && !interruptPending())
      runLoopFor(100ms);
  }

  // Ends the agent with SIGTERM, as the session's end does; YES when it
  // exits with status 0 within 10 s (a sanitizer's report at exit, for one,
  // makes it fail).
  bool endAgent() {
    ::kill(agent_, SIGTERM);
    if (!Reaper::shared().waitFor(agent_, 10s)) return false;  // killed at the tear-down
    const int status = *Reaper::shared().statusOf(agent_);
    agent_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool agentDied() {
    if (agent_ <= 0) return false;
    const std::optional<int> status = Reaper::shared().statusOf(agent_);
    if (!status) return false;
    if (!deathReported_) {
      deathReported_ = true;
      std::printf("THE AGENT DIED: %s %d\n", WIFSIGNALED(*status) ? "signal" : "exit status",
                  WIFSIGNALED(*status) ? WTERMSIG(*status) : WEXITSTATUS(*status));
    }
    return true;
  }

  std::int64_t report(bool died) {
    const std::int64_t faults = ledger_.report();
    std::printf(
        "plug-ins: %" PRId64 " vanished mid-write, %" PRId64 " garbage, %" PRId64
        " oversize, %" PRId64 " stopped reading (%" PRId64 " disconnected by the agent); %" PRId64
        " version answers, %" PRId64 " other messages reached the well-behaved plug-in\n",
        ledger_.counter("plug-ins that vanished mid-write"), ledger_.counter("garbage connections"),
        ledger_.counter("oversize texts"), ledger_.counter("plug-ins that stopped reading"),
        ledger_.counter("stopped plug-ins disconnected by the agent"),
        ledger_.counter("version answers"), ledger_.counter("other messages to the plug-in"));
    const std::size_t most = client_ ? client_->mostClientsAtOnce() : 0;
    std::printf("meeting client: %" PRId64
                " launch requests, %zu clients launched, at most %zu "
                "running at once\n",
                ledger_.counter("launch requests"), client_ ? client_->clientsLaunched() : 0, most);
    std::printf(
        "launcher: %zu update checks run (after each Outlook run, and once a day for "
        "the client's requests)\n",
        updateChecksRun());
    reportAgentLog();
    std::fflush(stdout);
    return faults + (most > 1 ? 1 : 0) + (died ? 1 : 0);
  }

  // The update checks the stand-in launcher recorded.
  std::size_t updateChecksRun() {
    std::ifstream in(installed_.launcherExecutable + ".record");
    std::size_t checks = 0;
    for (std::string line; std::getline(in, line);) checks += line == "checkupdate";
    return checks;
  }

  // What the agent wrote on standard error: the count of lines and the last few.
  void reportAgentLog() {
    std::ifstream in(installed_.scratch + "/agent.log");
    std::deque<std::string> last;
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      last.push_back(line);
      if (last.size() > kAgentLogLines) last.pop_front();
    }
    std::printf("agent's standard error: %zu lines%s\n", lines, lines ? ", the last:" : "");
    for (const std::string& line : last) std::printf("  %s\n", line.c_str());
  }

  // Ends every process and removes every file made, whatever state the run
  // is in.
  void tearDown() {
    stopping = true;
    hurrying = true;
    for (std::thread& thread : threads_) thread.join();
    if (client_) client_->quitClients();
    client_.reset();
    if (agent_ > 0) Reaper::shared().end(agent_);
    center_.reset();
    loop_.reset();
    if (bus_ > 0) Reaper::shared().end(bus_);
    installed_.remove();
    Reaper::shared().collect();
  }

  std::string build_;
  Clock::duration duration_;
  unsigned seed_;
  std::string failure_;
  Installation installed_;
  pid_t bus_ = 0, agent_ = 0;
  std::unique_ptr<hv::LinuxRunLoop> loop_;
  std::unique_ptr<hv::DBusNotificationCenter> center_;
  Ledger ledger_;
  std::unique_ptr<MeetingClient> client_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> threadsDone_{0};
  bool deathReported_ = false;
  const bool lateContainer_;
};

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto late = std::find(arguments.begin(), arguments.end(), "--late-container");
  const bool lateContainer = late != arguments.end();
  if (lateContainer) arguments.erase(late);
  if (arguments.empty() || arguments.size() > 3) {
    std::fprintf(stderr,
                 "usage: bench_soak_driver [--late-container] BUILD_DIR [SECONDS] [SEED]\n");
    return 2;
  }
  const double seconds = arguments.size() > 1 ? std::atof(arguments[1].c_str()) : 600;
  const unsigned seed = arguments.size() > 2
                            ? static_cast<unsigned>(std::strtoul(arguments[2].c_str(), nullptr, 10))
                            : static_cast<unsigned>(::time(nullptr));
  if (seconds <= 0) {
    std::fprintf(stderr, "soak: SECONDS must be a positive number\n");
    return 2;
  }
  // SIGINT and SIGTERM wait for the main loop (or the set-up's checks), so
  // that the clean-up always runs; a closed terminal does not end the run.
  sigset_t blocked;
  ::sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&blocked, signal);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  SoakRun run(arguments[0],
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
              seed, lateContainer);
  return run.run();
}
