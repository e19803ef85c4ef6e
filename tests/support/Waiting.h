// waitUntil: polls a condition that another thread or process will make
// true, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace hv::test {

// Asks `done` every `interval` until it answers YES or `limit` has passed;
// answers whether it did. Blocks the calling thread; any thread may call it.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace hv::test
