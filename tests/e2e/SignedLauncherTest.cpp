// The real agent with the real hvcodesign (named by HV_CODESIGN, trusting a
// throwaway root through HV_TRUST_ANCHORS): the about request and the update
// check after Outlook quits run a launcher signed for the build's team, and
// refuse it once it has changed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "support/CapturedProcess.h"
#include "support/ChildProcess.h"
#include "support/Installation.h"
#include "support/PostNotification.h"
#include "support/PrivateBus.h"
#include "support/SigningFiles.h"
#include "support/TextFiles.h"
#include "support/Waiting.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCodeSignTool = std::string(HV_BINARY_DIR) + "/hvcodesign";

// A home and a system root with Outlook's bundle and a launcher bundle
// signed for the build's team; no /usr/bin/codesign under the root.
class SignedInstallation : public Installation {
 public:
  SignedInstallation() : Installation("sys root") {
    fs::create_directories(scratch + "/keys");
    identity =
        SigningFiles::write(scratch + "/keys", developerSubject("Halvo", build::kTeamIdentifier));

    outlookExecutable = makeOutlookBundle();

    // The launcher notes what it was asked into a record outside its bundle
    // and ends.
    launcherRecord = scratch + "/launcher.record";
    launcherExecutable = makeLauncherBundle();
    writeFile(launcherExecutable,
              "#!/bin/sh\nif [ \"$1\" = -checkupdate ]; then echo checkupdate"
              " >>'" +
                  launcherRecord + "'; else echo opened >>'" + launcherRecord + "'; fi\n");
    fs::permissions(launcherExecutable, fs::perms::owner_all);
  }

  // Signs the launcher with hvcodesign -s, as an administrator would.
  bool signLauncher() const {
    CapturedProcess sign(kCodeSignTool, {"-s", identity.key, "--cert", identity.certificate,
                                         "--chain", identity.chain, launcherBundle()});
    return sign.exitCode(30s) == 0;
  }

  std::unique_ptr<CapturedProcess> startAgent() const {
    std::map<std::string, std::string> environment = agentEnvironment("10.15.7");
    environment["HV_CODESIGN"] = kCodeSignTool;
    environment["HV_TRUST_ANCHORS"] = identity.anchors;
    return std::make_unique<CapturedProcess>(agentExecutable(), std::vector<std::string>{},
                                             environment);
  }

  // Starts a stand-in Outlook and waits until the agent has sent it the
  // four load events, which shows that the agent is up and watching.
  std::unique_ptr<ChildProcess> startOutlook(const std::string& record) const {
    const std::string staging = stageOutlookStandin();
    auto outlook = std::make_unique<ChildProcess>(
        staging, std::vector<std::string>{record, outlookExecutable});
    EXPECT_TRUE(waitUntil([&] { return linesOf(record).size() >= 5; }))
        << "the stand-in Outlook did not get the load events";
    return outlook;
  }

  // Ends Outlook after the workspace has had time to notice it running.
  static void quitOutlook(std::unique_ptr<ChildProcess>& outlook) {
    std::this_thread::sleep_for(1s);
    outlook.reset();
  }

  std::string outlookExecutable, launcherExecutable, launcherRecord;
  SigningFiles identity;
};

class SignedLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon is not available: no private session bus";
  }
  PrivateBus bus_;
};

TEST_F(SignedLauncherTest, TheAgentRunsTheSignedLauncherAndRefusesAChangedOne) {
  SignedInstallation installed;
  ASSERT_TRUE(installed.signLauncher());
  auto agent = installed.startAgent();
  ASSERT_GT(agent->pid(), 0);
  auto outlook = installed.startOutlook(installed.scratch + "/outlook1");

  // Signed: the about request opens the launcher, and Outlook quitting runs
  // the update check.
  ASSERT_TRUE(postNotification("HalvoOutlookPlugin.OpenAboutDialog"));
  EXPECT_TRUE(waitUntil([&] { return linesOf(installed.launcherRecord).size() == 1; }));
  SignedInstallation::quitOutlook(outlook);
  EXPECT_TRUE(waitUntil([&] { return linesOf(installed.launcherRecord).size() == 2; }));
  EXPECT_EQ(linesOf(installed.launcherRecord), (std::vector<std::string>{"opened", "checkupdate"}));

  // One byte more in the executable: the about request is refused, with the
  // tool's reason on the agent's standard error.
  std::ofstream(installed.launcherExecutable, std::ios::app) << "\n";
  ASSERT_TRUE(postNotification("HalvoOutlookPlugin.OpenAboutDialog"));
  EXPECT_TRUE(agent->waitForOutput("a sealed file was changed: MacOS/PluginLauncher", 10s))
      << agent->output();

  // Signed again, then a file added: the update check is refused.
  ASSERT_TRUE(installed.signLauncher());
  writeFile(installed.launcherBundle() + "/Contents/Resources/extra.txt", "x");
  outlook = installed.startOutlook(installed.scratch + "/outlook2");
  SignedInstallation::quitOutlook(outlook);
  EXPECT_TRUE(agent->waitForOutput("a file was added: Resources/extra.txt", 10s))
      << agent->output();

  EXPECT_EQ(linesOf(installed.launcherRecord), (std::vector<std::string>{"opened", "checkupdate"}));
}

}  // namespace
}  // namespace hv::test
