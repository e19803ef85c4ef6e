// runLoopUntil: runs a real run loop until a condition holds or a time limit
// passes, for tests that wait on other processes.
#pragma once

#include <chrono>
#include <functional>

#include "platform/RunLoop.h"

namespace hv::test {

// Runs `loop` (on the calling thread, its own) until `done` answers YES,
// checking every few milliseconds, or until `limit` has passed. Answers
// `done()` at the end.
inline bool runLoopUntil(RunLoop& loop, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto check = loop.scheduleRepeatingTimer(std::chrono::milliseconds(2), [&] {
    if (done() || std::chrono::steady_clock::now() >= deadline) loop.stop();
  });
  loop.run();
  return done();
}

}  // namespace hv::test
