/*
 * Tests how hvAppHelper finds the client bundle, launches or activates the client, activates it
 * silently and reads a bundle's version through bundleVersionAtPath. Each test sets up a
 * FakePlatform with bundles, preferences, running applications or a launch handler, calls the
 * shared helper, and checks its answer against what the fake recorded: launched executables and
 * distributed-center posts. The install search tries the installPath preference, then system
 * Applications, Application Support, and user Applications, and falls back to user Applications
 * when none holds a bundle. Parameterised cases carry names so a failure shows its row.
 */
#include <BuildSettings.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apphelper/hvAppHelper.h"
#include "ipc/ChannelNames.h"
#include "platform/fake/FakePlatform.h"
#include "support/BundleFolder.h"
#include "support/FifoTrap.h"

namespace hv::test {
namespace {

// Lays out an application bundle with its executable.
void makeBundle(const std::string& bundle) {
  // A bundle counts as installed here once Contents/MacOS holds this executable; its content is
  // only a shebang line.
  FakePlatform::writeFile(bundle + "/Contents/MacOS/HalvoDesk", "#!/bin/sh\n");
}

enum class Place { Preferred, System, ApplicationSupport, UserApplications };

// Preferred is the place the installPath preference names. The other three are searched in the
// order the InstallPathCases rows expect.
std::string pathOf(const FakePlatform& platform, Place place) {
  switch (place) {
    case Place::Preferred:
      return platform.home() + "/Elsewhere/HalvoDesk.app";
    case Place::System:
      return platform.systemRoot() + "/Applications/HalvoDesk.app";
    case Place::ApplicationSupport:
      return platform.home() + "/Library/Application Support/HalvoDesk/HalvoDesk.app";
    case Place::UserApplications:
      return platform.home() + "/Applications/HalvoDesk.app";
  }
  return "";
}

// What the "installPath" preference holds.
enum class Preference { None, InstalledBundle, MissingPath, RegularFile, PlainFolder, NotText };

void setPreference(FakePlatform& platform, Preference preference) {
  const std::string elsewhere = pathOf(platform, Place::Preferred);
  // installPath defaults to the preferred bundle path. PlainFolder and NotText replace it, while
  // MissingPath keeps it but creates nothing there.
  Value installPath = elsewhere;
  switch (preference) {
    case Preference::None:
      // None returns before the domain is written, so the preference is absent altogether.
      return;
    case Preference::InstalledBundle:
      makeBundle(elsewhere);
      break;
    case Preference::MissingPath:
      break;
    case Preference::RegularFile:
      FakePlatform::writeFile(elsewhere, "not a bundle");
      break;
    case Preference::PlainFolder:
      installPath = platform.home() + "/Elsewhere";
      // The parent folder exists but is no application bundle, so the search must pass over it.
      std::filesystem::create_directories(*installPath.asString());
      break;
    case Preference::NotText:
      installPath = 7;
      break;
  }
  // The domain is the same identifier LaunchCases uses for the running client.
  platform.preferences.setDomain("halvo.xos", Dictionary{{"installPath", installPath}});
}

struct InstallCase {
  const char* name;
  Preference preference;
  std::vector<Place> installed;
  // expected is where getHalvoClientInstallPath must point.
  Place expected;
};

class InstallPathCases : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallPathCases, TakesTheFirstInstalledCandidate) {
  FakePlatform platform;
  setPreference(platform, GetParam().preference);
  for (Place place : GetParam().installed) makeBundle(pathOf(platform, place));

  hvAppHelper& helper = hvAppHelper::sharedInstance();
  EXPECT_EQ(helper.getHalvoClientInstallPath(), pathOf(platform, GetParam().expected));
  // Starts true so the test can see getHalvoDeskLaunchPath clear it when nothing is installed.
  bool installed = true;
  const auto executable = helper.getHalvoDeskLaunchPath(&installed);
  // Installed is expected exactly when some candidate holds a bundle. NowhereGivesUserApplications
  // still returns a path but reports not installed, and the executable is then absent.
  EXPECT_EQ(installed,
            !GetParam().installed.empty() || GetParam().preference == Preference::InstalledBundle);
  EXPECT_EQ(executable.has_value(), installed);
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, InstallPathCases,
    ::testing::Values(
        InstallCase{"PreferenceBeforeApplications",
                    Preference::InstalledBundle,
                    {Place::System},
                    Place::Preferred},
        InstallCase{"PreferenceMissing", Preference::MissingPath, {Place::System}, Place::System},
        InstallCase{
            "PreferenceRegularFile", Preference::RegularFile, {Place::System}, Place::System},
        InstallCase{
            "PreferencePlainFolder", Preference::PlainFolder, {Place::System}, Place::System},
        InstallCase{"PreferenceNotText", Preference::NotText, {Place::System}, Place::System},
        InstallCase{"ApplicationsBeforeApplicationSupport",
                    Preference::None,
                    {Place::ApplicationSupport, Place::System},
                    Place::System},
        InstallCase{"ApplicationSupportBeforeUserApplications",
                    Preference::None,
                    {Place::UserApplications, Place::ApplicationSupport},
                    Place::ApplicationSupport},
        InstallCase{"UserApplications",
                    Preference::None,
                    {Place::UserApplications},
                    Place::UserApplications},
        InstallCase{"NowhereGivesUserApplications", Preference::None, {}, Place::UserApplications}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

TEST(MeetingClientTest, CandidatePathsAreTheSameInsideOutlooksSandbox) {
  FakePlatform platform;
  const std::string realHome = platform.home();
  // The home is moved into a sandbox container, yet the candidates must still be built from the
  // real home above it.
  currentPlatform().paths = SystemPaths(
      platform.systemRoot(), realHome + "/Library/Containers/com.microsoft.Outlook/Data");
  hvAppHelper& helper = hvAppHelper::sharedInstance();

  // No bundle exists yet, so the answer is the user Applications fallback under the real home.
  EXPECT_EQ(helper.getHalvoClientInstallPath(), realHome + "/Applications/HalvoDesk.app");
  const std::string applicationSupport =
      realHome + "/Library/Application Support/HalvoDesk/HalvoDesk.app";
  makeBundle(applicationSupport);
  EXPECT_EQ(helper.getHalvoClientInstallPath(), applicationSupport);
}

TEST(MeetingClientTest, AFolderThatIsNotAPackageIsNotAnApplication) {
  FakePlatform platform;
  const std::string system = pathOf(platform, Place::System);
  makeBundle(system);
  // Only the user Applications path is registered as a file package. The system Applications
  // bundle is unregistered, so despite its executable it does not count as an application.
  platform.workspace.addFilePackage(pathOf(platform, Place::UserApplications));
  EXPECT_FALSE(hvAppHelper::sharedInstance().IsAppExist(system));
  EXPECT_EQ(hvAppHelper::sharedInstance().getHalvoClientInstallPath(),
            pathOf(platform, Place::UserApplications));
}

// ---- Launching ----

enum class Launch { Started, Refused, StartedWithError, StartedWithEmptyError };

struct LaunchCase {
  const char* name;
  // installed creates only Contents; hasExecutable also writes the executable, so
  // BundleWithoutExecutable has a bundle that cannot be launched.
  bool installed;
  bool hasExecutable;
  std::vector<std::string> runningIdentifiers;
  Launch launch;
  // What LaunchHalvoClient must return.
  bool expectedResult;
  bool expectLaunch;
  bool expectActivation;
};

class LaunchCases : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchCases, LaunchesOrHandsTheStartURLToTheRunningClient) {
  const LaunchCase& c = GetParam();
  FakePlatform platform;
  const std::string bundle = pathOf(platform, Place::System);
  if (c.installed) std::filesystem::create_directories(bundle + "/Contents");
  if (c.hasExecutable) makeBundle(bundle);
  // Running applications are matched by exact identifier, as OtherCaseIdentifierIsNotTheClient
  // shows with an identifier differing only in case.
  for (const auto& identifier : c.runningIdentifiers) platform.workspace.addRunning(identifier, 0);
  platform.workspace.setLaunchHandler([&](const std::string&) -> LaunchResult {
    RunningApplication app{"halvo.xos", 4242, bundle, "HalvoDesk"};
    // A non-empty error text fails the launch even when an application comes back
    // (LaunchReportsAnError), while an empty text is ignored (ErrorWithoutDescription).
    switch (c.launch) {
      case Launch::Started:
        return {app, std::nullopt};
      case Launch::Refused:
        return {std::nullopt, std::string("cannot launch")};
      case Launch::StartedWithError:
        return {app, std::string("cannot launch")};
      case Launch::StartedWithEmptyError:
        return {app, std::string()};
    }
    return {};
  });

  // True only when a new launch succeeds. A client already running is activated instead, and the
  // call answers false.
  EXPECT_EQ(hvAppHelper::sharedInstance().LaunchHalvoClient(), c.expectedResult);

  std::vector<std::string> launched;
  // The launch targets the executable inside the bundle, not the bundle folder.
  if (c.expectLaunch) launched.push_back(bundle + "/Contents/MacOS/HalvoDesk");
  EXPECT_EQ(platform.workspace.launchedExecutables(), launched);
  const auto posts = platform.distributedCenter.posts();
  if (!c.expectActivation) {
    EXPECT_TRUE(posts.empty());
    return;
  }
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].name, kActivateClientExternally);
  // The activation post carries the start URL built from the build's service host.
  const Value expected = Dictionary{{kActivateClientExternallyParam,
                                     std::string("halvomtg://") + build::kServiceHost + "/start"}};
  EXPECT_EQ(posts[0].userInfo, expected);
}

// RunningButNotInstalled posts nothing, so the install check comes before the running check.
INSTANTIATE_TEST_SUITE_P(
    Launches, LaunchCases,
    ::testing::Values(
        LaunchCase{"NotRunning",
                   true,
                   true,
                   {"com.microsoft.Outlook"},
                   Launch::Started,
                   true,
                   true,
                   false},
        LaunchCase{"RunningAlready",
                   true,
                   true,
                   {"com.microsoft.Outlook", "halvo.xos"},
                   Launch::Started,
                   false,
                   false,
                   true},
        LaunchCase{"OtherCaseIdentifierIsNotTheClient",
                   true,
                   true,
                   {"Halvo.XOS"},
                   Launch::Started,
                   true,
                   true,
                   false},
        LaunchCase{"NotInstalled", false, false, {}, Launch::Started, false, false, false},
        LaunchCase{"RunningButNotInstalled",
                   false,
                   false,
                   {"halvo.xos"},
                   Launch::Started,
                   false,
                   false,
                   false},
        LaunchCase{
            "BundleWithoutExecutable", true, false, {}, Launch::Started, false, false, false},
        LaunchCase{"LaunchRefused", true, true, {}, Launch::Refused, false, true, false},
        LaunchCase{
            "LaunchReportsAnError", true, true, {}, Launch::StartedWithError, false, true, false},
        LaunchCase{"ErrorWithoutDescription",
                   true,
                   true,
                   {},
                   Launch::StartedWithEmptyError,
                   true,
                   true,
                   false}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST(MeetingClientTest, SilentActivationOnlyReachesARunningClient) {
  FakePlatform platform;
  hvAppHelper& helper = hvAppHelper::sharedInstance();
  // halvo.xosx only begins with the client's identifier. The match must be exact, so nothing is
  // posted yet.
  platform.workspace.addRunning("halvo.xosx", 0);
  helper.silentActiveHalvoClient();
  EXPECT_TRUE(platform.distributedCenter.posts().empty());

  platform.workspace.addRunning("halvo.xos", 0);
  helper.silentActiveHalvoClient();
  const auto posts = platform.distributedCenter.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].name, kSilentActivateClient);
  // Silent activation posts its name with no user info at all.
  EXPECT_FALSE(posts[0].userInfo.has_value());
}

// ---- Bundle version ----

std::string xmlInfoPlist(const std::string& entries) {
  // Wraps entries in a complete XML property list with declaration and doctype, as an ordinary
  // Info.plist would be.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         entries + "</dict></plist>\n";
}

struct VersionCase {
  const char* name;
  // The Info.plist's bytes; none for a bundle without one.
  std::optional<std::string> info;
  // The text bundleVersionAtPath must return. It is empty whenever no string under the exact key
  // CFBundleVersion can be read.
  std::string expected;
};

class BundleVersionCases : public ::testing::TestWithParam<VersionCase> {};

TEST_P(BundleVersionCases, ReadsCFBundleVersion) {
  FakePlatform platform;
  const std::string bundle = platform.home() + "/HalvoDesk.app";
  // Contents exists in every case, so NoInfoPlist differs only by the missing file.
  std::filesystem::create_directories(bundle + "/Contents");
  if (GetParam().info) FakePlatform::writeFile(bundle + "/Contents/Info.plist", *GetParam().info);
  EXPECT_EQ(bundleVersionAtPath(bundle), GetParam().expected);
}

TEST(BundleVersionTest, AnInfoPlistThatIsAFifoAnswersTheEmptyTextWithoutWaiting) {
  FakePlatform platform;
  const std::string bundle = platform.home() + "/HalvoDesk.app";
  std::filesystem::create_directories(bundle + "/Contents");
  // A named pipe stands where Info.plist belongs. sprung reports whether a reader waited on it.
  FifoTrap info(bundle + "/Contents/Info.plist");
  // An empty path means the pipe was not made, and the rest of the test would prove nothing.
  ASSERT_FALSE(info.path().empty());
  EXPECT_EQ(bundleVersionAtPath(bundle), "");
  EXPECT_FALSE(info.sprung()) << "the read waited on the FIFO";
}

// Versions are read from XML, binary and OpenStep text, including XML after a UTF-8 byte order
// mark and non-ASCII text. A missing key, another letter case, a non-string value, a
// non-dictionary top level, unparseable text or no file all give the empty text.
INSTANTIATE_TEST_SUITE_P(
    Formats, BundleVersionCases,
    ::testing::Values(
        VersionCase{"Xml",
                    xmlInfoPlist("<key>CFBundleName</key><string>HalvoDesk</string>"
                                 "<key>CFBundleVersion</key><string>5.17.2 (4310)</string>"),
                    "5.17.2 (4310)"},
        VersionCase{"Binary", BundleFolder::binaryInfoPlist({{"CFBundleVersion", "6.0.1"}}),
                    "6.0.1"},
        VersionCase{
            "XmlAfterAByteOrderMark",
            "\xEF\xBB\xBF" + xmlInfoPlist("<key>CFBundleVersion</key><string>5.18</string>"),
            "5.18"},
        VersionCase{"BinaryWithNonASCIIText",
                    BundleFolder::binaryInfoPlist({{"CFBundleVersion", "6.0 \xCE\xB2 \U0001F600"}}),
                    "6.0 \xCE\xB2 \U0001F600"},
        VersionCase{"OpenStep", "{ CFBundleName = HalvoDesk; CFBundleVersion = \"7.2\"; }", "7.2"},
        VersionCase{"KeyMissing", xmlInfoPlist("<key>CFBundleName</key><string>H</string>"), ""},
        VersionCase{"KeyInOtherCase", BundleFolder::binaryInfoPlist({{"cfbundleversion", "6.0.1"}}),
                    ""},
        VersionCase{"NotText", xmlInfoPlist("<key>CFBundleVersion</key><integer>6</integer>"), ""},
        VersionCase{"TopLevelNotADictionary", "( \"CFBundleVersion\", \"1.0\" )", ""},
        VersionCase{"NotAPropertyList", "CFBundleVersion=1.0", ""},
        VersionCase{"NoInfoPlist", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::test
