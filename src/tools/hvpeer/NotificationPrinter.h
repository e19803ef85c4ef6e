// NotificationPrinter: prints notifications as JSON lines on standard output
// and stops the run loop once enough were printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Notification.h"
#include "platform/RunLoop.h"

namespace hv {

class NotificationPrinter {
 public:
  // Stops `loop` after `count` lines; never when `count` is absent.
  NotificationPrinter(RunLoop& loop, std::optional<std::uint64_t> count)
      : loop_(loop), count_(count) {}

  // Observes each of `names` on `center`, printing every post until
  // stopWatching(). Does not block; main thread.
  void watch(NotificationCenter& center, const std::vector<std::string>& names);
  void stopWatching(NotificationCenter& center);

  // Whether the lines asked for were printed (always YES without a count).
  bool isSatisfied() const { return !count_ || printed_ >= *count_; }

 private:
  void print(const Notification& notification);

  RunLoop& loop_;
  std::optional<std::uint64_t> count_;
  std::uint64_t printed_ = 0;
};

}  // namespace hv
