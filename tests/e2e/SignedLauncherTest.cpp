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
#include "support/BundleFolder.h"
#include "support/CapturedProcess.h"
#include "support/ChildProcess.h"
#include "support/PrivateBus.h"
#include "support/SigningFiles.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCodeSignTool = std::string(HV_BINARY_DIR) + "/hvcodesign";

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void writeFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// A home and a system root with Outlook's bundle and a launcher bundle
// signed for the build's team; no /usr/bin/codesign under the root.
class SignedInstallation {
 public:
  SignedInstallation() {
    std::string pattern = (fs::temp_directory_path() / "hvsigned-e2e.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    scratch = pattern;
    home = scratch + "/home";
    root = scratch + "/sys root";
    fs::create_directories(home);
    fs::create_directories(scratch + "/keys");
    identity =
        SigningFiles::write(scratch + "/keys", developerSubject("Halvo", build::kTeamIdentifier));

    const std::string outlookBundle = root + "/Applications/Microsoft Outlook.app";
    writeFile(outlookBundle + "/Contents/Info.plist",
              BundleFolder::infoPlist({{"CFBundleIdentifier", "com.microsoft.Outlook"},
                                       {"CFBundleExecutable", "Microsoft Outlook"}}));
    outlookExecutable = outlookBundle + "/Contents/MacOS/Microsoft Outlook";
    fs::create_directories(fs::path(outlookExecutable).parent_path());

    // The launcher notes what it was asked into a record outside its bundle
    // and ends.
    launcherBundle = root + "/Applications/HalvoOutlookPlugin/PluginLauncher.app";
    launcherRecord = scratch + "/launcher.record";
    writeFile(launcherBundle + "/Contents/Info.plist",
              BundleFolder::infoPlist({{"CFBundleIdentifier", "halvo.olpluginlauncher"},
                                       {"CFBundleExecutable", "PluginLauncher"}}));
    launcherExecutable = launcherBundle + "/Contents/MacOS/PluginLauncher";
    writeFile(launcherExecutable,
              "#!/bin/sh\nif [ \"$1\" = -checkupdate ]; then echo checkupdate"
              " >>'" +
                  launcherRecord + "'; else echo opened >>'" + launcherRecord + "'; fi\n");
    fs::permissions(launcherExecutable, fs::perms::owner_all);
  }
  ~SignedInstallation() {
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
  }

  // Signs the launcher with hvcodesign -s, as an administrator would.
  bool signLauncher() const {
    CapturedProcess sign(kCodeSignTool, {"-s", identity.key, "--cert", identity.certificate,
                                         "--chain", identity.chain, launcherBundle});
    const std::optional<int> status = sign.waitForExit(30s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  std::unique_ptr<CapturedProcess> startAgent() const {
    return std::make_unique<CapturedProcess>(
        std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent",
        std::vector<std::string>{},
        std::map<std::string, std::string>{{"HOME", home},
                                           {"HV_SYSTEM_ROOT", root},
                                           {"HV_SYSTEM_VERSION", "10.15.7"},
                                           {"HV_CODESIGN", kCodeSignTool},
                                           {"HV_TRUST_ANCHORS", identity.anchors}});
  }

  // Starts a stand-in Outlook and waits until the agent has sent it the
  // four load events, which shows that the agent is up and watching.
  std::unique_ptr<ChildProcess> startOutlook(const std::string& record) const {
    const std::string staging = scratch + "/outlook_standin";
    fs::copy_file(std::string(HV_PEERS_DIR) + "/outlook_standin", staging,
                  fs::copy_options::overwrite_existing);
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

  std::string scratch, home, root, outlookExecutable, launcherBundle, launcherExecutable,
      launcherRecord;
  SigningFiles identity;
};

// Posts a distributed notification as the plug-in does.
bool post(const std::string& name) {
  CapturedProcess emit(
      "gdbus", {"emit", "--session", "--object-path", "/org/halvo/DistributedNotificationCenter",
                "--signal", "org.halvo.DistributedNotificationCenter.Notification",
                "'" + name + "'", "false", "@a{sv} {}"});
  const std::optional<int> status = emit.waitForExit(10s);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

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
  ASSERT_TRUE(post("HalvoOutlookPlugin.OpenAboutDialog"));
  EXPECT_TRUE(waitUntil([&] { return linesOf(installed.launcherRecord).size() == 1; }));
  SignedInstallation::quitOutlook(outlook);
  EXPECT_TRUE(waitUntil([&] { return linesOf(installed.launcherRecord).size() == 2; }));
  EXPECT_EQ(linesOf(installed.launcherRecord), (std::vector<std::string>{"opened", "checkupdate"}));

  // One byte more in the executable: the about request is refused, with the
  // tool's reason on the agent's standard error.
  std::ofstream(installed.launcherExecutable, std::ios::app) << "\n";
  ASSERT_TRUE(post("HalvoOutlookPlugin.OpenAboutDialog"));
  EXPECT_TRUE(agent->waitForOutput("a sealed file was changed: MacOS/PluginLauncher", 10s))
      << agent->output();

  // Signed again, then a file added: the update check is refused.
  ASSERT_TRUE(installed.signLauncher());
  writeFile(installed.launcherBundle + "/Contents/Resources/extra.txt", "x");
  outlook = installed.startOutlook(installed.scratch + "/outlook2");
  SignedInstallation::quitOutlook(outlook);
  EXPECT_TRUE(agent->waitForOutput("a file was added: Resources/extra.txt", 10s))
      << agent->output();

  EXPECT_EQ(linesOf(installed.launcherRecord), (std::vector<std::string>{"opened", "checkupdate"}));
}

}  // namespace
}  // namespace hv::test
