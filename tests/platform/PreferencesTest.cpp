// The user's preferences domains and the global AppleLanguages value, read
// from ~/Library/Preferences.
#include <gtest/gtest.h>

#include "platform/linux/LinuxPreferences.h"
#include "support/BundleFolder.h"

namespace hv::test {
namespace {

// A global domain whose AppleLanguages is an array of two strings.
constexpr const char* kLanguages =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>AppleLanguages</key><array><string>de-CH</string><string>en</string></array>"
    "</dict></plist>\n";

class PreferencesTest : public ::testing::Test {
 protected:
  // Every test writes under the folder, so a folder that could not be made stops the test before
  // any write.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  void write(const std::string& file, const std::string& contents) {
    folder_.writeFile("home/Library/Preferences/" + file, contents);
  }
  BundleFolder folder_;
  // Declared after folder_, so the folder exists and has its path when the home is set to its home
  // subdirectory; swapping the two members breaks this.
  LinuxPreferences preferences_{SystemPaths("", folder_.path() + "/home")};
};

TEST_F(PreferencesTest, ADomainIsItsPropertyListFile) {
  write("halvo.xos.plist",
        BundleFolder::infoPlist({{"installPath", "/Applications/HalvoDesk.app"}}));
  // A property list that is an array, not a dictionary, is not a domain.
  write("array.plist", "(a, b)");
  write("broken.plist", "<plist><dict>");
  folder_.writeFile("outside.plist", BundleFolder::infoPlist({{"k", "v"}}));

  const auto domain = preferences_.persistentDomainForName("halvo.xos");
  ASSERT_TRUE(domain);
  EXPECT_EQ(*domain, Value(Dictionary{{"installPath", "/Applications/HalvoDesk.app"}}));
  // From home/Library/Preferences, three steps up reach the folder root, where outside.plist lies;
  // such a name is refused like the empty and dot names.
  for (const char* refused : {"missing", "array", "broken", "../../../outside", "", ".", ".."})
    EXPECT_EQ(preferences_.persistentDomainForName(refused), std::nullopt) << refused;
}

TEST_F(PreferencesTest, GlobalValuesComeFromTheGlobalDomain) {
  // Without a global domain file, the key has no value.
  EXPECT_EQ(preferences_.objectForKey("AppleLanguages"), std::nullopt);
  write(".GlobalPreferences.plist", kLanguages);
  EXPECT_EQ(preferences_.objectForKey("AppleLanguages"), Value(Array{"de-CH", "en"}));
  EXPECT_EQ(preferences_.objectForKey("AppleLocale"), std::nullopt);
}

}  // namespace
}  // namespace hv::test
