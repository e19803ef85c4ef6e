/*
 * Tracks the last announcement and whether a wait is armed.
 */
#include "platform/AnnouncementPacer.h"

namespace hv {

std::optional<std::uint64_t> AnnouncementPacer::changed(std::uint64_t now) {
  if (waiting_) return std::nullopt;
  const auto gap = static_cast<std::uint64_t>(gap_.count());
  // With a 1 s gap and the last announcement at 5.0 s, a change at 5.3 s waits until 6.0 s.
  if (!lastAnnounced_ || now >= *lastAnnounced_ + gap) return now;
  waiting_ = true;
  return *lastAnnounced_ + gap;
}

void AnnouncementPacer::announced(std::uint64_t now) {
  waiting_ = false;
  lastAnnounced_ = now;
}

}  // namespace hv
