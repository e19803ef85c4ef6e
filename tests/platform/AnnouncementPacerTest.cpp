// The pacing of the status object's change announcements, on times the test
// chooses.
#include <gtest/gtest.h>

#include "platform/AnnouncementPacer.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSecond = 1'000'000;

// What the owner of a pacer does: announces at once when told, arms one
// wait otherwise, and announces when the wait ends.
class PacedAnnouncer {
 public:
  void change(std::uint64_t now) {
    runWaitUntil(now);
    const std::optional<std::uint64_t> when = pacer_.changed(now);
    if (!when) return;
    if (*when <= now) return announce(now);
    EXPECT_FALSE(wait_) << "a second wait armed";
    wait_ = *when;
  }
  // Moves time to `now`, running an armed wait that ends by then.
  void runWaitUntil(std::uint64_t now) {
    if (!wait_ || *wait_ > now) return;
    const std::uint64_t at = *wait_;
    wait_.reset();
    announce(at);
  }
  const std::vector<std::uint64_t>& announcements() const { return announcements_; }
  bool waiting() const { return wait_.has_value(); }

 private:
  void announce(std::uint64_t now) {
    pacer_.announced(now);
    announcements_.push_back(now);
  }

  AnnouncementPacer pacer_{1s};
  std::optional<std::uint64_t> wait_;
  std::vector<std::uint64_t> announcements_;
};

TEST(AnnouncementPacerTest, TheFirstChangeAfterAQuietSecondGoesOutAtOnce) {
  PacedAnnouncer announcer;
  announcer.change(5 * kSecond);
  announcer.change(8 * kSecond);
  announcer.change(9 * kSecond);
  EXPECT_EQ(announcer.announcements(),
            (std::vector<std::uint64_t>{5 * kSecond, 8 * kSecond, 9 * kSecond}));
  EXPECT_FALSE(announcer.waiting()) << "nothing is timed while nothing changes";
}

TEST(AnnouncementPacerTest, ChangesWithinTheSecondGoOutTogetherWhenItEnds) {
  PacedAnnouncer announcer;
  announcer.change(10 * kSecond);
  for (std::uint64_t at = 10 * kSecond + 1; at < 11 * kSecond; at += kSecond / 10)
    announcer.change(at);
  EXPECT_TRUE(announcer.waiting()) << "the last changes must still go out";
  announcer.runWaitUntil(12 * kSecond);
  EXPECT_EQ(announcer.announcements(), (std::vector<std::uint64_t>{10 * kSecond, 11 * kSecond}));
  EXPECT_FALSE(announcer.waiting());
}

TEST(AnnouncementPacerTest, AStreamOfChangesIsAnnouncedOnceASecond) {
  PacedAnnouncer announcer;
  // A change every 10 ms for five seconds.
  for (std::uint64_t at = 0; at <= 5 * kSecond; at += kSecond / 100) announcer.change(at);
  announcer.runWaitUntil(7 * kSecond);
  const std::vector<std::uint64_t>& times = announcer.announcements();
  ASSERT_GE(times.size(), 2u);
  for (std::size_t n = 1; n < times.size(); ++n)
    EXPECT_GE(times[n] - times[n - 1], kSecond) << "announcements " << n - 1 << " and " << n;
  EXPECT_LE(times.size(), 7u);
  EXPECT_GE(times.back(), 5 * kSecond) << "the last change was not announced";
}

}  // namespace
}  // namespace hv::test
