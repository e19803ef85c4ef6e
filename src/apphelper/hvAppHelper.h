// hvAppHelper: the host-application helpers, used through one shared
// instance (main thread): finding, launching and querying the meeting
// client; verifying code signatures; and queries about Outlook, the system
// and the installation. No member data; nothing is cached between calls.
//
// The class's operations are implemented in four files by subject:
//   hvAppHelper.cpp          the meeting client
//   hvAppHelperCodeSign.cpp  code signatures of application bundles
//   hvAppHelperPackage.cpp   signatures of installer packages
//   hvAppHelperQueries.cpp   Outlook, system and installation queries
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apphelper/Publisher.h"

namespace hv {

class hvAppHelper {
 public:
  // The shared instance, created on first use and kept to the end of the
  // process.
  static hvAppHelper& sharedInstance();

  // ---- The meeting client ----
  // These read the file system, the preferences and the running
  // applications afresh on every call and never block beyond that. Main
  // thread.

  // YES when something exists at `path`, is a directory, and counts as a
  // file package; NO otherwise.
  bool IsAppExist(const std::string& path);
  // "halvo.xos"
  std::string getHalvoDeskIdentifier();
  // /Applications/HalvoDesk.app (under the system root)
  std::string getHalvoDeskAppPath();
  // The user's Applications folder, "/", "HalvoDesk.app".
  std::string getHalvoDeskUserAppPath();
  // The first install candidate that IsAppExist accepts: the "installPath"
  // text in the preferences of "halvo.xos", /Applications/HalvoDesk.app, the
  // user's Application Support copy, and last (returned in any case) the
  // user's Applications copy; Outlook's container fragments are removed from
  // the last two, so the answer is the same inside the sandbox.
  std::string getHalvoClientInstallPath();
  // The client's executable at the install path, or none; `*isInstalled`
  // (when given) receives IsAppExist of the install path.
  std::optional<std::string> getHalvoDeskLaunchPath(bool* isInstalled);
  // YES when a running application's bundle identifier is "halvo.xos"
  // (case-sensitive).
  bool isHalvoRunning();
  // The flag that getHalvoDeskLaunchPath reports.
  bool isHalvoDeskInstalled();
  // Posts "Noti_ActivateHalvoApplicationExternally" carrying `url`.
  void walkWithAlreadyRunningHalvoDesk(const std::string& url);
  // Launches the installed client's executable, without waiting for it to
  // start, or hands the start URL to a running one (answering NO). YES when
  // the launch was started; NO when the client is not installed, runs
  // already, or the launch is refused or reports an error.
  bool LaunchHalvoClient();
  // Posts "Noti_SilentActiveHalvoApp" when the client runs; else nothing.
  void silentActiveHalvoClient();
  void silentActiveAlreadyRunningHalvoDesk();
  // halvomtg://<service host>/start. Any thread.
  static std::string clientStartURL();

  // ---- Code signatures ----

  // Runs the code-signing tool on `path` against the publisher's
  // requirement; YES exactly when it exits with 0. Blocks until the tool
  // exits. NO for an absent or empty path, without running the tool.
  bool checkAppCodeSign(const std::optional<std::string>& path);
  // YES exactly when the installer package's first signature is genuine and
  // its first and third certificates bear the expected descriptions.
  bool checkCodeSignForHalvoPkg(const std::optional<std::string>& path);
  // The same test for the packages of `publisher`. Blocks while it reads the
  // package and the trust anchors; any thread. NO on every failure.
  bool checkCodeSignForHalvoPkg(const std::optional<std::string>& path, const Publisher& publisher);

  // ---- Outlook, system and installation ----

  std::int32_t macOSVersion();
  bool isSupportedOSVersion();
  std::optional<std::string> objectForPropertyListKey(const std::string& key,
                                                      const std::string& filePath);
  std::optional<std::string> OutlookVersion();
  bool isSupportedOutlookVersion();
  bool isOutlookVersionLargeThan2016();
  bool isAppInstalledWithBundleIdentifier(const std::string& bundleIdentifier);
  bool isAppRunningWithBundleIdentifier(const std::string& bundleIdentifier);
  bool launchApplicationWithBundleIdentifier(const std::string& bundleIdentifier);
  bool isOutlookInstalled();
  bool isOutlookRunning();
  bool launchOutlookApp();
  std::optional<std::string> getSystemLanguage();
  std::string getOutlookSandboxContainerHalvoPluginPath();
  std::string getMicrosoftApplicationSupportHalvoPluginFolder();
  std::optional<std::string> getHvPluginVersion();
  std::string getHvPluginAgentPListUserPath();
  bool modifyBundleIdentify(const std::string& filePath, const std::string& identifier);

 private:
  hvAppHelper() = default;
};

// The "CFBundleVersion" text of the bundle at `path` (its
// Contents/Info.plist in any property-list format); the empty text when the
// file is missing or unreadable, is not a dictionary, or lacks a text under
// that key. Does not block beyond reading the file; any thread.
std::string bundleVersionAtPath(const std::string& path);

// YES when a file or a directory exists at `path`; NO for an absent path.
bool isExistingPath(const std::optional<std::string>& path);

}  // namespace hv
