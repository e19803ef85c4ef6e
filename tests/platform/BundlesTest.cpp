// Reading application bundles: information in any property-list format,
// the executable's path, and which bundle holds an executable.
#include <gtest/gtest.h>

#include "platform/linux/LinuxBundles.h"
#include "support/BundleFolder.h"
#include "support/FifoTrap.h"

namespace hv::test {
namespace {

// Fixture giving each test a fresh BundleFolder to build bundles in and a LinuxBundles to read
// them. SetUp stops the test before any bundle is made if the folder has no path.
class BundlesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  BundleFolder folder_;
  LinuxBundles bundles_;
};

TEST_F(BundlesTest, ReadsInfoInAnyFormatAndRefusesTheRest) {
  // Each case fixes what infoDictionary and bundleIdentifier should give. XML, binary and OpenStep
  // text all parse. A dictionary without CFBundleIdentifier still counts as a dictionary (NoKey).
  // A cut-off document, a top-level array and the Missing case give neither.
  const struct {
    const char* name;
    std::string infoPlist;
    bool dictionary;
    std::optional<std::string> identifier;
  } cases[] = {
      {"Xml", BundleFolder::infoPlist({{"CFBundleIdentifier", "org.example.xml"}}), true,
       "org.example.xml"},
      {"Binary", BundleFolder::binaryInfoPlist({{"CFBundleIdentifier", "org.example.binary"}}),
       true, "org.example.binary"},
      {"OpenStep", "{ CFBundleIdentifier = \"org.example.openstep\"; }", true,
       "org.example.openstep"},
      {"NoKey", BundleFolder::infoPlist({{"CFBundleName", "x"}}), true, std::nullopt},
      {"Malformed", "<plist><dict><key>CFBundleIdentifier</key>", false, std::nullopt},
      {"ArrayAtTop", "(\"org.example.array\")", false, std::nullopt},
      {"Missing", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets its own bundle, named after the case, so cases in the one shared folder do
    // not overwrite each other's Info.plist.
    const std::string bundle = folder_.makeBundle(std::string(c.name) + ".app", c.infoPlist);
    EXPECT_EQ(bundles_.infoDictionary(bundle).has_value(), c.dictionary) << c.name;
    EXPECT_EQ(bundles_.bundleIdentifier(bundle), c.identifier) << c.name;
  }
}

TEST_F(BundlesTest, AnInfoPlistThatIsAFifoReadsAsMissingWithoutWaiting) {
  const std::string bundle = folder_.makeBundle("Fifo.app", "");
  // The executable is written so that executablePath has a file to find by the bundle's name once
  // the FIFO Info.plist reads as missing.
  folder_.writeScript(bundle, "Fifo", "exit 0");
  FifoTrap info(bundle + "/Contents/Info.plist");
  ASSERT_FALSE(info.path().empty());
  EXPECT_FALSE(bundles_.infoDictionary(bundle));
  EXPECT_FALSE(bundles_.bundleIdentifier(bundle));
  // With Info.plist unreadable, the executable falls back to the bundle's name without ".app",
  // here "Fifo".
  EXPECT_EQ(bundles_.executablePath(bundle), bundle + "/Contents/MacOS/Fifo");
  // FifoTrap's sprung flag is what shows whether any of the three calls above blocked on opening
  // or reading the FIFO.
  EXPECT_FALSE(info.sprung()) << "a read waited on the FIFO";
}

// The executable is named by CFBundleExecutable. With no key, an empty key or no Info.plist it
// falls back to the bundle's name. A named file that is absent gives nothing, as does a value that
// leaves Contents/MacOS. Escape points at Named.app's run, which exists because Named.app is made
// first in this loop, so only the path check can refuse it.
TEST_F(BundlesTest, ExecutableIsTheNamedFileInContentsMacOS) {
  const struct {
    const char* bundle;
    std::string infoPlist;
    const char* file;  // made in Contents/MacOS, when set
    std::optional<std::string> executable;
  } cases[] = {
      {"Named.app", BundleFolder::infoPlist({{"CFBundleExecutable", "run"}}), "run", "run"},
      {"ByName.app", BundleFolder::infoPlist({}), "ByName", "ByName"},
      {"NoInfo.app", "", "NoInfo", "NoInfo"},
      {"EmptyKey.app", BundleFolder::infoPlist({{"CFBundleExecutable", ""}}), "EmptyKey",
       "EmptyKey"},
      {"Missing.app", BundleFolder::infoPlist({{"CFBundleExecutable", "run"}}), nullptr,
       std::nullopt},
      {"Escape.app",
       BundleFolder::infoPlist({{"CFBundleExecutable", "../../Named.app/Contents/MacOS/run"}}),
       nullptr, std::nullopt},
      {"Dots.app", BundleFolder::infoPlist({{"CFBundleExecutable", ".."}}), nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string bundle = folder_.makeBundle(c.bundle, c.infoPlist);
    if (c.file) folder_.writeScript(bundle, c.file, "exit 0");
    // For example, Named.app expects <bundle>/Contents/MacOS/run, while a case with no executable
    // expects std::nullopt.
    const auto expected =
        c.executable ? std::optional(bundle + "/Contents/MacOS/" + *c.executable) : std::nullopt;
    EXPECT_EQ(bundles_.executablePath(bundle), expected) << c.bundle;
  }
}

TEST(BundleLocationTest, TellsTheBundleHoldingAnExecutable) {
  const struct {
    std::string executable;
    std::optional<std::string> bundle;
  } cases[] = {
      {"/Applications/Mail.app/Contents/MacOS/Mail", "/Applications/Mail.app"},
      {"/a b/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x",
       "/a b/Outer.app/Contents/Helpers/Inner.app"},
      {"Relative.app/Contents/MacOS/x", "Relative.app"},
      {"/Applications/Mail.app/Contents/MacOS/sub/Mail", std::nullopt},
      {"/Applications/Mail.app/Contents/Resources/Mail", std::nullopt},
      {"/Applications/Mail/Contents/MacOS/Mail", std::nullopt},
      {"/Applications/.app/Contents/MacOS/Mail", std::nullopt},
      {"/Applications/Mail.app/Contents/MacOS/", std::nullopt},
      {"/Contents/MacOS/Mail", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LinuxBundles::bundleHoldingExecutable(c.executable), c.bundle) << c.executable;
}

// bundleName takes the last component after any trailing slashes. It drops a lower-case ".app"
// only when something comes before it, so ".app" and "Mail.APP" stay whole, and "/" and "" both
// give "".
TEST(BundleLocationTest, NamesABundleByItsLastComponentWithoutTheAppSuffix) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/Applications/Mail.app", "Mail"},
      {"/Applications/Mail.app/", "Mail"},
      {"/Applications/Mail.app//", "Mail"},
      {"Mail.app", "Mail"},
      {"/Applications/Tool", "Tool"},
      {"/Applications/.app", ".app"},
      {"/Applications/Mail.APP", "Mail.APP"},
      {"/a.app/b", "b"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LinuxBundles::bundleName(c.path), c.name) << c.path;
}

// The test binary does not sit in a <name>.app/Contents/MacOS folder, so both the main bundle's
// path and its info are absent.
TEST(BundleLocationTest, TheTestProgramLiesInNoBundle) {
  LinuxBundles bundles;
  EXPECT_EQ(bundles.mainBundlePath(), std::nullopt);
  EXPECT_EQ(bundles.mainInfoDictionary(), std::nullopt);
}

}  // namespace
}  // namespace hv::test
