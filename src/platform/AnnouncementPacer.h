// AnnouncementPacer: decides when changes are announced so that
// announcements come at most once per gap (one second for the status
// object's PropertiesChanged), and the last change is always announced.
//
// The first change after a quiet gap is announced at once; changes that
// follow within the gap wait together until the gap since that announcement
// has passed, and go out as one. Nothing is timed while nothing changes.
//
// Times are the caller's monotonic clock, in microseconds. Not thread-safe:
// one thread (the run loop's) uses it. Never blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace hv {

class AnnouncementPacer {
 public:
  explicit AnnouncementPacer(std::chrono::microseconds gap) : gap_(gap) {}

  // A change at `now`. Answers when to announce it: `now` for at once, a
  // later time for a wait the caller arms, or none when a wait is already
  // armed (the change goes out with it).
  std::optional<std::uint64_t> changed(std::uint64_t now);

  // The caller announced at `now` (at once, or when its wait ended).
  void announced(std::uint64_t now);

 private:
  const std::chrono::microseconds gap_;
  std::optional<std::uint64_t> lastAnnounced_;
  bool waiting_ = false;
};

}  // namespace hv
