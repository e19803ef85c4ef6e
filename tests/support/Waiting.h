// waitUntil: polls a condition that another process will make true, for
// end-to-end tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace hv::test {

// Asks `done` every 20 ms until it answers YES or `limit` has passed;
// answers whether it did. Blocks the calling thread.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace hv::test
