// checkAppCodeSign: the code-signing tool run directly, with the requirement
// and the path as single arguments.
#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "apphelper/hvAppHelper.h"
#include "platform/fake/FakePlatform.h"

namespace hv::test {
namespace {

// Only exit status 0 verifies; statuses 1 and 9 and a tool that never starts all refuse.
TEST(hvAppHelperCodeSignTest, RunsTheToolWithTheFourArgumentsAndAnswersItsStatus) {
  struct Case {
    std::optional<int> status;  // none: the tool cannot be started
    bool verified;
  };
  // Quotes, $HOME, a semicolon and backticks must reach the tool inside one unchanged argument.
  const std::string path = "/Applications/My \"Odd\" $HOME; rm -rf `x`.app";
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{9, false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.status.value_or(-1));
    // A fresh FakePlatform each round, so the run list holds only this call.
    FakePlatform platform;
    platform.processes.setStatusHandler([&](const FakeProcessRunner::Run&) { return c.status; });
    EXPECT_EQ(hvAppHelper::sharedInstance().checkAppCodeSign(path), c.verified);

    const auto runs = platform.processes.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, platform.systemRoot() + "/usr/bin/codesign");
    EXPECT_FALSE(runs[0].capturedOutput);
    // The requirement is a single argument joined to -R= and pins the leaf certificate's OU to the
    // team identifier from build settings.
    EXPECT_EQ(runs[0].arguments,
              (std::vector<std::string>{
                  "-v", "--verbose=1",
                  std::string("-R=anchor apple generic and certificate leaf[subject.OU] = ") +
                      build::kTeamIdentifier,
                  path}));
  }
}

TEST(hvAppHelperCodeSignTest, AToolNamedBySettingsRunsInPlaceOfTheMappedOne) {
  FakePlatform platform;
  // The third SystemPaths argument names the signing tool, which then runs in place of the one
  // under the system root with the same four arguments.
  currentPlatform().paths =
      SystemPaths(platform.systemRoot(), platform.home(), "/opt/tools/hvcodesign");
  platform.processes.setStatusHandler([](const FakeProcessRunner::Run&) { return 0; });
  EXPECT_TRUE(hvAppHelper::sharedInstance().checkAppCodeSign(std::string("/Applications/L.app")));

  const auto runs = platform.processes.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "/opt/tools/hvcodesign");
  ASSERT_EQ(runs[0].arguments.size(), 4u);
  EXPECT_EQ(runs[0].arguments[3], "/Applications/L.app");
}

// An empty or absent path is refused before any tool is started.
TEST(hvAppHelperCodeSignTest, EmptyOrAbsentPathIsRefusedWithoutRunningTheTool) {
  FakePlatform platform;
  EXPECT_FALSE(hvAppHelper::sharedInstance().checkAppCodeSign(std::string()));
  EXPECT_FALSE(hvAppHelper::sharedInstance().checkAppCodeSign(std::nullopt));
  EXPECT_TRUE(platform.processes.runs().empty());
}

}  // namespace
}  // namespace hv::test
