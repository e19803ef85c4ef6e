/*
 * Tracks consecutive failures of the socket server. failed() marks the status as retrying and
 * writes a line only when the failure kind changes and has not been told of within kQuietPeriod.
 * It answers a doubling pause. serving() resets the count and writes a recovery line only when the
 * failure was told of.
 */
#include "ipc/SocketServerRecovery.h"

#include <cstdio>

#include "base/Clock.h"
#include "platform/AgentStatus.h"

namespace hv {

namespace {

constexpr const char* kPrefix = "hSocketServerImpl: ";

}  // namespace

SocketServerRecovery::SocketServerRecovery(const Clock& clock, LineWriter write)
    : clock_(clock), write_(std::move(write)) {}

void SocketServerRecovery::write(const std::string& line) const {
  if (write_) return write_(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void SocketServerRecovery::waitingForContainer() {
  agentStatus().setSocketState(AgentStatus::SocketState::WaitingForContainer);
}

void SocketServerRecovery::serving() {
  agentStatus().setSocketState(AgentStatus::SocketState::Serving);
  if (failuresInARow_ > 0 && failureToldOf_)
    write(std::string(kPrefix) + "serving again after " + std::to_string(failuresInARow_) +
          (failuresInARow_ == 1 ? " failed try" : " failed tries"));
  failuresInARow_ = 0;
  failingKind_.clear();
  failureToldOf_ = false;
}

void SocketServerRecovery::off(const std::string& why) {
  agentStatus().setSocketState(AgentStatus::SocketState::Off);
  write(std::string(kPrefix) + "no socket server: " + why);
}

SocketServerRecovery::Milliseconds SocketServerRecovery::failed(const std::string& step, int error,
                                                                const std::string& what) {
  agentStatus().setSocketState(AgentStatus::SocketState::Retrying, what);
  const std::string kind = step + "/" + std::to_string(error);
  // A repeat of the same kind, meaning the same step and error number, writes nothing.
  if (kind != failingKind_) {
    failingKind_ = kind;
    const double now = clock_.now();
    const auto told = lastTold_.find(kind);
    if (told == lastTold_.end() || now - told->second >= kQuietPeriod.count()) {
      lastTold_[kind] = now;
      failureToldOf_ = true;
      write(std::string(kPrefix) + what + "; trying again every " +
            std::to_string(kFirstPause.count()) + " ms to " +
            std::to_string(kLongestPause.count() / 1000) + " s until it works");
    }
  }
  Milliseconds pause = kFirstPause;
  // The pause is 100 ms doubled once per earlier failure, and the loop stops at the cap, so a
  // large count cannot overflow. The 1st failure waits 100 ms, the 4th 800 ms, and the 7th 6400
  // ms, which is capped to 5000 ms.
  for (int n = 0; n < failuresInARow_ && pause < kLongestPause; ++n) pause *= 2;
  ++failuresInARow_;
  return std::min(pause, kLongestPause);
}

}  // namespace hv
