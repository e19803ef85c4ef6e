// Which launches and ends the workspace posts, whichever of a scan or a
// watch of the process sees them first.
#include <gtest/gtest.h>

#include <vector>

#include "platform/AnnouncedApplications.h"

namespace hv::test {
namespace {

// Builds a process whose identifier, bundle path and name all derive from `name`. startTime tells
// apart two processes that share a pid.
ApplicationProcess process(pid_t pid, unsigned long long startTime, const std::string& name) {
  return {RunningApplication{"org.example." + name, pid, "/Applications/" + name + ".app", name},
          startTime};
}

// Answers the pids in the order given, for short comparisons.
std::vector<pid_t> pids(const std::vector<ApplicationProcess>& processes) {
  std::vector<pid_t> result;
  for (const auto& process : processes) result.push_back(process.application.processIdentifier);
  return result;
}

using Pids = std::vector<pid_t>;

// kLatest has a lower pid than kLater, so an order by pid and the order given differ.
const ApplicationProcess kEarlier = process(100, 10, "Earlier");
const ApplicationProcess kLater = process(200, 20, "Later");
const ApplicationProcess kLatest = process(150, 30, "Latest");

// add records kEarlier as running at start without announcing it; the first scan announces only
// kLater.
TEST(AnnouncedApplicationsTest, ApplicationsRunningAtStartAreNotAnnouncedButTheirEndIs) {
  AnnouncedApplications announced;
  announced.add(kEarlier);
  auto changes = announced.update({kEarlier, kLater});
  EXPECT_EQ(pids(changes.launched), Pids{200});
  EXPECT_TRUE(changes.ended.empty());

  // kEarlier is missing from this scan, so its end is announced.
  changes = announced.update({kLater});
  EXPECT_EQ(changes.ended, std::vector{kEarlier.application});
  EXPECT_TRUE(changes.launched.empty());
}

TEST(AnnouncedApplicationsTest, LaunchesComeOnceInTheOrderGiven) {
  AnnouncedApplications announced;
  auto changes = announced.update({kEarlier, kLater, kLatest});
  // The launches come in the order of the scan (100, 200, 150), not sorted by pid.
  EXPECT_EQ(pids(changes.launched), (Pids{100, 200, 150}));
  EXPECT_EQ(changes.launched[2].application, kLatest.application);
  changes = announced.update({kEarlier, kLater, kLatest});
  EXPECT_TRUE(changes.launched.empty());
  EXPECT_TRUE(changes.ended.empty());
}

// The watch of a process and the scan both see its end; only the first
// one's counts.
TEST(AnnouncedApplicationsTest, AnEndComesOnceWhicheverSeesItFirst) {
  // The same sequence is run twice, with the watch seeing the end first and then the scan seeing
  // it first.
  const struct {
    const char* name;
    bool watchFirst;
  } cases[] = {{"watch first", true}, {"scan first", false}};
  for (const auto& c : cases) {
    AnnouncedApplications announced;
    announced.update({kEarlier, kLater});
    std::vector<RunningApplication> ends;
    // remove answers the application only while it is still known, so a second remove answers
    // nothing.
    const auto watchSees = [&] {
      if (auto ended = announced.remove(kEarlier.application.processIdentifier))
        ends.push_back(*ended);
    };
    const auto scanSees = [&] {
      const auto changes = announced.update({kLater});
      ends.insert(ends.end(), changes.ended.begin(), changes.ended.end());
      EXPECT_TRUE(changes.launched.empty()) << c.name;
    };
    if (c.watchFirst) {
      watchSees();
      scanSees();
    } else {
      scanSees();
      watchSees();
    }
    // Both see the end once more; neither may add an end.
    scanSees();
    watchSees();
    // Exactly one end of kEarlier, whichever saw it first.
    EXPECT_EQ(ends, std::vector{kEarlier.application}) << c.name;
  }
}

TEST(AnnouncedApplicationsTest, AnIdTakenByANewProcessIsAnEndAndALaunch) {
  AnnouncedApplications announced;
  announced.update({kEarlier});
  // Pid 100 again but with start time 40 instead of 10, so the scan must treat it as another
  // process.
  const ApplicationProcess reused = process(100, 40, "Reused");
  const auto changes = announced.update({reused});
  EXPECT_EQ(changes.ended, std::vector{kEarlier.application});
  EXPECT_EQ(pids(changes.launched), Pids{100});
  EXPECT_EQ(changes.launched[0].startTime, 40u);
  // The new process is now known, so the same scan announces nothing.
  EXPECT_TRUE(announced.update({reused}).launched.empty());
}

// One application seen on its own (a sign of its start) and the scans that
// follow post each launch and end once between them.
TEST(AnnouncedApplicationsTest, AnApplicationSeenOnItsOwnIsAnnouncedOnceWithTheScans) {
  AnnouncedApplications announced;
  announced.add(kEarlier);
  // updateOne announces one application seen outside a scan; kEarlier, added at start, is not
  // announced.
  auto changes = announced.updateOne(kLater);
  EXPECT_EQ(pids(changes.launched), Pids{200});
  EXPECT_TRUE(changes.ended.empty());
  EXPECT_TRUE(announced.updateOne(kLater).launched.empty()) << "seen again";
  EXPECT_TRUE(announced.updateOne(kEarlier).launched.empty()) << "running at start";
  // The scan that follows finds both already known and posts nothing.
  changes = announced.update({kEarlier, kLater});
  EXPECT_TRUE(changes.launched.empty()) << "the scan after it";
  EXPECT_TRUE(changes.ended.empty());

  const ApplicationProcess reused = process(100, 40, "Reused");
  // Pid 100 with a new start time replaces kEarlier: an end of the old one and a launch of the
  // new.
  changes = announced.updateOne(reused);
  EXPECT_EQ(changes.ended, std::vector{kEarlier.application});
  EXPECT_EQ(pids(changes.launched), Pids{100});
  // remove answers the newer record, named "Reused".
  EXPECT_EQ(announced.remove(100)->name, "Reused");
}

TEST(AnnouncedApplicationsTest, AnEndOfAProcessNeverAnnouncedIsNone) {
  AnnouncedApplications announced;
  // Nothing is known yet, so nothing ends.
  EXPECT_FALSE(announced.remove(100));
  announced.update({kEarlier});
  EXPECT_FALSE(announced.remove(200));
  // The first remove of a known pid answers it; the second finds it gone.
  EXPECT_TRUE(announced.remove(100));
  EXPECT_FALSE(announced.remove(100));
}

}  // namespace
}  // namespace hv::test
