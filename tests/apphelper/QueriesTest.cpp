// hvAppHelper: the Outlook, system and installation queries, on the fake
// platform.

#include <gtest/gtest.h>

#include <filesystem>

#include "apphelper/hvAppHelper.h"
#include "platform/fake/FakePlatform.h"

namespace hv {
namespace {

// The bundle identifier every kOutlook query looks up; lookups keep its case, so the lowercase
// spelling used below finds nothing.
constexpr const char* kOutlook = "com.microsoft.Outlook";

// Wraps the given key/value text in a minimal XML property-list dict, so each test writes only the
// entries it needs; infoPlist("") gives an empty dict.
std::string infoPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>\n";
}

std::string shortVersion(const std::string& version) {
  return infoPlist("<key>CFBundleShortVersionString</key><string>" + version + "</string>");
}

// The helper is one shared instance, so everything a test varies lives in the per-test fake_ and
// starts empty for each test.
class QueriesTest : public testing::Test {
 protected:
  hvAppHelper& helper() { return hvAppHelper::sharedInstance(); }

  // Installs Outlook with `infoPlistText` as its Info.plist.
  void installOutlook(const std::string& infoPlistText) {
    const std::string bundle = fake_.systemRoot() + "/Applications/Microsoft Outlook.app";
    FakePlatform::writeFile(bundle + "/Contents/Info.plist", infoPlistText);
    // Calling again, as the loop below does, rewrites the plist and re-registers the path, so each
    // text is read on its own.
    fake_.workspace.setBundlePath(kOutlook, bundle);
  }

  FakePlatform fake_;
};

// ---- Outlook's version ----

struct VersionCase {
  const char* version;
  bool supported;
  bool largerThan2016;
};

class OutlookVersionTest : public QueriesTest, public testing::WithParamInterface<VersionCase> {};

// Components are compared as numbers taken from their leading digits: "15.10" reads as 15 then 10,
// above 15.9, and "14.1.4b2" reads as 14.1.4.
TEST_P(OutlookVersionTest, ComparesComponentsByTheirLeadingDigits) {
  installOutlook(shortVersion(GetParam().version));
  EXPECT_EQ(helper().OutlookVersion(), GetParam().version);
  EXPECT_EQ(helper().isSupportedOutlookVersion(), GetParam().supported);
  EXPECT_EQ(helper().isOutlookVersionLargeThan2016(), GetParam().largerThan2016);
}

// The rows set the thresholds: supported from 14.1.4 (14.1.3 and 14.1 fail, 14.2 and 15 pass),
// larger-than-2016 from 15.9 (15.8.9 fails). A component with no leading digit, as in "beta.16" or
// "14.beta.9", makes the version unreadable, while a first component too large for an integer
// still compares as the largest.
INSTANTIATE_TEST_SUITE_P(
    Queries, OutlookVersionTest,
    testing::Values(VersionCase{"14.1.4", true, false}, VersionCase{"14.1.3", false, false},
                    VersionCase{"14.2", true, false}, VersionCase{"14.1", false, false},
                    VersionCase{"14", false, false}, VersionCase{"13.9", false, false},
                    VersionCase{"15", true, false}, VersionCase{"15.0", true, false},
                    VersionCase{"14.9", true, false}, VersionCase{"15.8.5", true, false},
                    VersionCase{"15.8.9", true, false}, VersionCase{"15.9", true, true},
                    VersionCase{"15.10", true, true}, VersionCase{"16", true, true},
                    VersionCase{"16.0", true, true}, VersionCase{"16.78.1 (23061800)", true, true},
                    VersionCase{"14.1.4b2", true, false}, VersionCase{"14.1.3b9", false, false},
                    VersionCase{"15a.9x", true, true}, VersionCase{"beta.16", false, false},
                    VersionCase{"14.beta.9", false, false}, VersionCase{"", false, false},
                    VersionCase{"99999999999999999999.0", true, true}));

// With no bundle, or no readable string version, OutlookVersion is empty and both checks answer
// false.
TEST_F(QueriesTest, WithoutAReadableOutlookVersionBothTestsAnswerNo) {
  EXPECT_EQ(helper().OutlookVersion(), std::nullopt) << "no Outlook";
  EXPECT_FALSE(helper().isSupportedOutlookVersion());
  EXPECT_FALSE(helper().isOutlookVersionLargeThan2016());

  // Each text fails differently: no key, the value as an integer, the key in the wrong case, text
  // that does not parse, and a plist whose root is an array.
  for (const std::string& text :
       {infoPlist(""), infoPlist("<key>CFBundleShortVersionString</key><integer>16</integer>"),
        infoPlist("<key>cfbundleshortversionstring</key><string>16.0</string>"),
        std::string("not a property list"),
        std::string("<plist><array><string>16.0</string></array></plist>")}) {
    installOutlook(text);
    EXPECT_EQ(helper().OutlookVersion(), std::nullopt) << text;
    EXPECT_FALSE(helper().isSupportedOutlookVersion()) << text;
    EXPECT_FALSE(helper().isOutlookVersionLargeThan2016()) << text;
  }
}

// ---- The system ----

TEST_F(QueriesTest, SystemVersionComesFromGestaltAndZeroOnError) {
  struct Case {
    std::optional<FakeSystemInfo::Version> version;
    OSErr error;
    std::int32_t expected;
    bool supported;
  };
  // Minor and bugfix each take one hex digit held at 9, so 10.14.6 packs as 0x1096 and 12.1.0 as
  // 0x1099; support starts at 0x1061, and any Gestalt error or missing version gives 0 and
  // unsupported.
  const Case cases[] = {
      {FakeSystemInfo::Version{10, 6, 0}, noErr, 0x1060, false},
      {FakeSystemInfo::Version{10, 6, 1}, noErr, 0x1061, true},
      {FakeSystemInfo::Version{10, 14, 6}, noErr, 0x1096, true},
      {FakeSystemInfo::Version{12, 1, 0}, noErr, 0x1099, true},
      {FakeSystemInfo::Version{10, 14, 6}, gestaltUndefSelectorErr, 0, false},
      {FakeSystemInfo::Version{10, 14, 6}, -50, 0, false},
      {std::nullopt, noErr, 0, false},
  };
  for (const Case& c : cases) {
    // Both settings are replaced each round, so no case's error carries into the next.
    fake_.systemInfo.setVersion(c.version);
    fake_.systemInfo.setGestaltError(c.error);
    EXPECT_EQ(helper().macOSVersion(), c.expected);
    EXPECT_EQ(helper().isSupportedOSVersion(), c.supported);
  }
}

// Reads the global AppleLanguages preference; only an array whose first element is a string yields
// a language.
TEST_F(QueriesTest, SystemLanguageIsTheFirstPreferredLanguage) {
  EXPECT_EQ(helper().getSystemLanguage(), std::nullopt) << "no preference";
  // An empty array, a plain string and a number first all give no language, even with "en" after
  // it.
  const std::pair<Value, std::optional<std::string>> cases[] = {
      {Value(Array{"de-CH", "en"}), "de-CH"},
      {Value(Array{}), std::nullopt},
      {Value("en"), std::nullopt},
      {Value(Array{42, "en"}), std::nullopt},
  };
  for (const auto& [languages, expected] : cases) {
    fake_.preferences.setGlobal("AppleLanguages", languages);
    EXPECT_EQ(helper().getSystemLanguage(), expected) << describe(languages);
  }
}

// ---- Applications by bundle identifier ----

TEST_F(QueriesTest, OutlookIsInstalledWhenTheWorkspaceFindsABundle) {
  // An empty registered path counts as not installed, the same as no registration.
  EXPECT_FALSE(helper().isOutlookInstalled());
  fake_.workspace.setBundlePath(kOutlook, "");
  EXPECT_FALSE(helper().isOutlookInstalled()) << "a path of zero length";
  fake_.workspace.setBundlePath(kOutlook, "/Applications/Microsoft Outlook.app");
  EXPECT_TRUE(helper().isOutlookInstalled());
  // The lookup is case-sensitive: the lowercase identifier is a different bundle.
  EXPECT_FALSE(helper().isAppInstalledWithBundleIdentifier("com.microsoft.outlook"));
}

TEST_F(QueriesTest, OutlookIsRunningWhenAnApplicationHasItsIdentifier) {
  // A running app with the lowercase identifier and one with no identifier at all must not count.
  fake_.workspace.addRunning("com.microsoft.outlook", 0);
  fake_.workspace.addRunning(std::nullopt, 0);
  EXPECT_FALSE(helper().isOutlookRunning());
  fake_.workspace.addRunning(kOutlook, 0);
  EXPECT_TRUE(helper().isOutlookRunning());
}

TEST_F(QueriesTest, LaunchingOutlookAnswersThePlatformsAnswer) {
  EXPECT_TRUE(helper().launchOutlookApp());
  fake_.workspace.setLaunchByIdentifierResult(false);
  EXPECT_FALSE(helper().launchOutlookApp());
  // Both calls are recorded, so even the failing launch asked the workspace for kOutlook.
  EXPECT_EQ(fake_.workspace.launchedIdentifiers(), (std::vector<std::string>{kOutlook, kOutlook}));
}

// ---- The installation ----

TEST_F(QueriesTest, InstallationPathsLieUnderTheHomeFolderAndTheSystemRoot) {
  // The container and launch-agent paths are built under the fake home folder, the support folder
  // under the fake system root.
  EXPECT_EQ(helper().getOutlookSandboxContainerHalvoPluginPath(),
            fake_.home() +
                "/Library/Containers/com.microsoft.Outlook/Data/Documents/"
                "HalvoOutlookPlugin");
  EXPECT_EQ(helper().getMicrosoftApplicationSupportHalvoPluginFolder(),
            fake_.systemRoot() + "/Library/Application Support/Microsoft/HalvoOutlookPlugin");
  EXPECT_EQ(helper().getHvPluginAgentPListUserPath(),
            fake_.home() + "/Library/LaunchAgents/halvo.pluginagent.plist");
}

TEST_F(QueriesTest, PluginVersionIsTheInstalledAgentsShortVersion) {
  const std::string info = fake_.systemRoot() +
                           "/Library/Application Support/HalvoOutlookPlugin/"
                           "hOutlookPluginAgent.app/Contents/Info.plist";
  EXPECT_EQ(helper().getHvPluginVersion(), std::nullopt) << "not installed";
  // CFBundleVersion alone gives no version; only CFBundleShortVersionString counts.
  FakePlatform::writeFile(info, infoPlist("<key>CFBundleVersion</key><string>7</string>"));
  EXPECT_EQ(helper().getHvPluginVersion(), std::nullopt) << "key missing";
  FakePlatform::writeFile(info, shortVersion("2.3.1"));
  EXPECT_EQ(helper().getHvPluginVersion(), "2.3.1");
}

TEST_F(QueriesTest, ExistingPathsAreFilesAndFolders) {
  const std::string file = fake_.home() + "/a file";
  FakePlatform::writeFile(file, "x");
  EXPECT_TRUE(isExistingPath(file));
  EXPECT_TRUE(isExistingPath(fake_.home()));
  EXPECT_FALSE(isExistingPath(fake_.home() + "/missing"));
  // An empty text and an absent path both answer false.
  EXPECT_FALSE(isExistingPath(std::string()));
  EXPECT_FALSE(isExistingPath(std::nullopt));
}

// ---- Rewriting a bundle identifier ----

class ModifyBundleIdentifyTest : public QueriesTest {
 protected:
  void SetUp() override { FakePlatform::writeFile(plist_, infoPlist("")); }
  std::string plistBuddy() const { return fake_.systemRoot() + "/usr/libexec/PlistBuddy"; }

  // Quotes, an apostrophe, $HOME, backticks, a semicolon and blanks would all change under a
  // shell, so the path must reach the tool byte for byte.
  const std::string plist_ = fake_.home() + "/it's a \"plist\" $HOME; `x`/Info with blanks.plist";
};

TEST_F(ModifyBundleIdentifyTest, QuotesTheIdentifierAndPassesThePathUnchanged) {
  // The identifier goes in double quotes with each backslash and quote escaped by a backslash:
  // back\slash is sent as "back\\slash", a trailing backslash is doubled so it cannot escape the
  // closing quote, and an embedded quote cannot end the value and start another command.
  const std::pair<std::string, std::string> cases[] = {
      {"com.example.app", "\"com.example.app\""},
      {"with blanks", "\"with blanks\""},
      {"x\" ; Delete :CFBundleName ; \"", "\"x\\\" ; Delete :CFBundleName ; \\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"ends in \\", "\"ends in \\\\\""},
      {"", "\"\""},
  };
  for (const auto& [identifier, quoted] : cases) {
    fake_.processes.clearRuns();
    EXPECT_TRUE(helper().modifyBundleIdentify(plist_, identifier)) << identifier;
    const auto runs = fake_.processes.runs();
    ASSERT_EQ(runs.size(), 1u) << identifier;
    EXPECT_EQ(runs[0].program, plistBuddy());
    // Command and path are separate arguments, so nothing splits or expands either.
    EXPECT_EQ(runs[0].arguments,
              (std::vector<std::string>{"-c", "Set :CFBundleIdentifier " + quoted, plist_}));
    EXPECT_FALSE(runs[0].capturedOutput);
  }
}

TEST_F(ModifyBundleIdentifyTest, AnswersYesOnlyWhenTheToolExitsWithZero) {
  // Only status 0 answers yes; 1, -1 and a tool that never started (nullopt) answer no.
  const std::pair<std::optional<int>, bool> cases[] = {
      {0, true}, {1, false}, {-1, false}, {std::nullopt, false}};
  for (const auto& [status, expected] : cases) {
    // status is copied into the capture so each handler returns its own row's value.
    fake_.processes.setStatusHandler([status = status](const auto&) { return status; });
    EXPECT_EQ(helper().modifyBundleIdentify(plist_, "com.example.app"), expected);
  }
}

// Inputs are checked before any run: the plist must exist and the identifier may hold no control
// character.
TEST_F(ModifyBundleIdentifyTest, RunsNothingForAMissingFileOrAControlCharacter) {
  EXPECT_FALSE(helper().modifyBundleIdentify(fake_.home() + "/missing.plist", "com.example.app"));
  EXPECT_FALSE(helper().modifyBundleIdentify(plist_, "com.example\nSave"));
  // The explicit length 13 keeps the embedded NUL, which a plain C-string constructor would cut
  // off after "com.example".
  EXPECT_FALSE(helper().modifyBundleIdentify(plist_, std::string("com.example\0x", 13)));
  EXPECT_TRUE(fake_.processes.runs().empty());
}

}  // namespace
}  // namespace hv
