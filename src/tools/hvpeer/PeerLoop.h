// PeerLoop: runs hvpeer's main run loop, for a bounded time or until
// something stops it, and makes sure the bus has taken the observations.
#pragma once

#include <chrono>
#include <optional>

#include "platform/Platform.h"

namespace hv {

class PeerLoop {
 public:
  explicit PeerLoop(Platform& platform) : platform_(platform) {}

  // Waits until every distributed observation registered so far is in force
  // on the bus: posts a notification of its own and waits for it to come
  // back. Runs the loop meanwhile. Blocks up to `timeout`; answers NO when
  // it did not come back. Main thread.
  bool awaitBus(std::chrono::milliseconds timeout);

  // Runs the loop until it is stopped, SIGINT or SIGTERM arrives, or
  // `seconds` have passed (when given). Blocks; main thread.
  void runFor(std::optional<double> seconds);

 private:
  Platform& platform_;
};

}  // namespace hv
