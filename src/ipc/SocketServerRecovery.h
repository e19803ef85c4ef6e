// SocketServerRecovery: how the socket server comes back by itself after
// making its socket or accepting a connection failed, and what it tells
// about it.
//
// The server asks after every failure how long to pause before it tries
// again: 100 ms after the first failure in a row, doubling to at most 5 s,
// and back to 100 ms once a try succeeds. So a cause that lasts (the
// descriptor limit reached, memory short) costs one try every 5 s, never a
// busy loop, and a cause that goes is noticed within the pause.
//
// It reports the server's state to the agent's status as it changes and
// writes one line per kind of failure (what failed and the system's reason)
// when that kind begins, and one line when the server serves again after
// it. A kind that comes back within kQuietPeriod of its last line writes no
// new line (nor its recovery), so a cause that comes and goes many times a
// minute writes two lines a minute at most.
//
// Not thread-safe: the server thread alone uses it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace hv {

class Clock;

class SocketServerRecovery {
 public:
  using Milliseconds = std::chrono::milliseconds;
  // Writes one line (no newline at the end).
  using LineWriter = std::function<void(const std::string& line)>;

  static constexpr Milliseconds kFirstPause{100};
  static constexpr Milliseconds kLongestPause{5000};
  static constexpr std::chrono::seconds kQuietPeriod{60};

  // Times lines with `clock`; writes them with `write` (standard error when
  // not given). Reports nothing until the first call below.
  explicit SocketServerRecovery(const Clock& clock, LineWriter write = {});

  // The server waits for Outlook's container folder to be made.
  void waitingForContainer();
  // The server listens (its socket is made, or an accept succeeded).
  void serving();
  // The server cannot run at all (`why`); it ends.
  void off(const std::string& why);
  // `step` ("bind", "accept", ...) failed with the system's error number
  // `error`, and `what` says so for a person. Answers how long to pause
  // before the next try.
  Milliseconds failed(const std::string& step, int error, const std::string& what);

  // Failures since the last success.
  int failuresInARow() const { return failuresInARow_; }

 private:
  void write(const std::string& line) const;

  const Clock& clock_;
  const LineWriter write_;
  int failuresInARow_ = 0;
  // The kind of the failures in a row, and whether a line told of them.
  std::string failingKind_;
  bool failureToldOf_ = false;
  // When a line last told of each kind (clock seconds).
  std::map<std::string, double> lastTold_;
};

}  // namespace hv
