// The system version from HV_SYSTEM_VERSION: parsing, the running-version
// check and the Gestalt-style packed version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/linux/LinuxSystemInfo.h"
#include "support/ScopedVariable.h"

namespace hv::test {
namespace {

TEST(SystemInfoTest, ParsesTheVersionAndPacksIt) {
  const struct {
    std::string text;
    std::optional<std::int32_t> packed;  // none: the version cannot be told
    bool atLeast10_15;
  } cases[] = {
      {"10.14.6", 0x1096, false},
      {"10.15.0", 0x1090, true},
      {"10.15.7", 0x1097, true},
      {"10.9.5", 0x1095, false},
      {"10.7", 0x1070, false},
      {"10.13.12", 0x1099, false},
      {"11.2.3", 0x1099, true},
      {"9.2.2", 0x0922, false},
      {"10", std::nullopt, false},
      {"10.15.7.1", std::nullopt, false},
      {"10.15.", std::nullopt, false},
      {" 10.15.7", std::nullopt, false},
      {"10.15.7 ", std::nullopt, false},
      {"10.-1.0", std::nullopt, false},
      {"ten.fifteen", std::nullopt, false},
      {"1234567.0.0", std::nullopt, false},
  };
  for (const auto& c : cases) {
    LinuxSystemInfo info(c.text);
    // Preset to -1 so that a failed call can be shown to leave the output untouched.
    std::int32_t response = -1;
    const OSErr error = info.Gestalt(gestaltSystemVersion, &response);
    if (c.packed) {
      EXPECT_EQ(error, noErr) << c.text;
      EXPECT_EQ(response, *c.packed) << c.text;
    } else {
      // Unparseable texts such as a trailing dot, surrounding spaces, a negative part or an
      // over-long major must all fail and write nothing.
      EXPECT_NE(error, noErr) << c.text;
      EXPECT_EQ(response, -1) << c.text;
    }
    // Checked for every case; texts that cannot be parsed answer false rather than guessing a
    // version.
    EXPECT_EQ(info.isOperatingSystemAtLeastVersion(10, 15, 0), c.atLeast10_15) << c.text;
  }
}

// 9.99.99 passes against 10.14.6 while 10.14.7 fails, so the major part decides first, then the
// minor, then the patch.
TEST(SystemInfoTest, ComparesAllThreeParts) {
  LinuxSystemInfo info("10.14.6");
  EXPECT_TRUE(info.isOperatingSystemAtLeastVersion(10, 14, 6));
  EXPECT_TRUE(info.isOperatingSystemAtLeastVersion(10, 7, 0));
  EXPECT_TRUE(info.isOperatingSystemAtLeastVersion(9, 99, 99));
  EXPECT_FALSE(info.isOperatingSystemAtLeastVersion(10, 14, 7));
  EXPECT_FALSE(info.isOperatingSystemAtLeastVersion(11, 0, 0));
}

TEST(SystemInfoTest, GestaltKnowsOnlyTheSystemVersion) {
  LinuxSystemInfo info("10.15.7");
  // A sentinel that an unknown selector must not overwrite.
  std::int32_t response = 7;
  EXPECT_EQ(info.Gestalt(fourCharCode("cpuf"), &response), gestaltUndefSelectorErr);
  EXPECT_EQ(response, 7);
  // With a null output pointer the call reports an error instead of writing.
  EXPECT_NE(info.Gestalt(gestaltSystemVersion, nullptr), noErr);
}

TEST(SystemInfoTest, ReadsTheEnvironmentWithADefault) {
  // Unset first; the test's own setting comes back at the end.
  const ScopedVariable unset("HV_SYSTEM_VERSION", std::nullopt);
  // A fresh LinuxSystemInfo on each call, so each call reads the environment as it stands at that
  // moment; -1 marks a failed lookup.
  const auto packed = [] {
    std::int32_t response = 0;
    return LinuxSystemInfo().Gestalt(gestaltSystemVersion, &response) == noErr ? response : -1;
  };
  // With the variable unset, the result is the same packed value that the table gives for
  // "10.15.7".
  EXPECT_EQ(packed(), 0x1097);
  ::setenv("HV_SYSTEM_VERSION", "", 1);
  EXPECT_EQ(packed(), 0x1097);
  ::setenv("HV_SYSTEM_VERSION", "10.14.6", 1);
  EXPECT_EQ(packed(), 0x1096);
  ::setenv("HV_SYSTEM_VERSION", "garbage", 1);
  // Unlike an empty value, text that cannot be parsed does not fall back to the default; the
  // lookup fails.
  EXPECT_EQ(packed(), -1);
}

}  // namespace
}  // namespace hv::test
