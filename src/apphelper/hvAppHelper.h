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
  // Nothing in the agent or its tools calls this today; kept for its
  // callers' interface.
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
  // Nothing in the agent or its tools calls these two today; kept for their
  // callers' interface.
  void silentActiveHalvoClient();
  void silentActiveAlreadyRunningHalvoDesk();
  // halvomtg://<service host>/start. Any thread.
  static std::string clientStartURL();

  // ---- Code signatures ----

  // Runs the code-signing tool (the mapped /usr/bin/codesign, or the one
  // HV_CODESIGN names) on `path` against the publisher's requirement; YES
  // exactly when it exits with 0. Blocks until the tool
  // exits. NO for an absent or empty path, without running the tool.
  bool checkAppCodeSign(const std::optional<std::string>& path);
  // YES exactly when the installer package's first signature is genuine
  // (its third certificate being the trust anchor its chain reaches, through
  // the second), its first and third certificates bear the expected
  // descriptions, for the build's publisher, and the files it stores are
  // those its signed table of contents lists. Blocks while it reads the
  // package (the whole of it when all else passes) and the trust anchors;
  // any thread. NO on every failure.
  bool checkCodeSignForHalvoPkg(const std::optional<std::string>& path);
  // The same test for the packages of `publisher`. Blocks while it reads the
  // package and the trust anchors; any thread. NO on every failure.
  bool checkCodeSignForHalvoPkg(const std::optional<std::string>& path, const Publisher& publisher);

  // ---- Outlook, system and installation ----
  //
  // Main thread, like the rest of the class; none blocks beyond reading a
  // small file, except modifyBundleIdentify. Failures answer NO, 0 or none.

  // The packed system version that Gestalt reports (10.14.6 is 0x1096);
  // 0 when Gestalt fails.
  std::int32_t macOSVersion();
  // YES when macOSVersion() is above 0x1060.
  bool isSupportedOSVersion();
  // The text under `key` in the top-level dictionary of the property list in
  // `filePath`; none when the file is missing, malformed, not a regular file
  // or larger than plist::kMaxFileBytes, the top level is not a dictionary,
  // or the key is missing or holds no text.
  std::optional<std::string> objectForPropertyListKey(const std::string& key,
                                                      const std::string& filePath);
  // Outlook's "CFBundleShortVersionString"; none without an Outlook bundle.
  std::optional<std::string> OutlookVersion();
  // YES for an Outlook version above 14.1.3 (components compared by their
  // leading digits); NO without a version.
  bool isSupportedOutlookVersion();
  // YES for an Outlook version above 15.8; NO without a version.
  bool isOutlookVersionLargeThan2016();
  // YES when the workspace finds a bundle with the identifier.
  bool isAppInstalledWithBundleIdentifier(const std::string& bundleIdentifier);
  // YES when an application with the identifier runs.
  bool isAppRunningWithBundleIdentifier(const std::string& bundleIdentifier);
  // YES when the workspace started a launch of the identifier's bundle.
  // Nothing in the agent or its tools calls this or launchOutlookApp today;
  // both are kept for their callers' interface.
  bool launchApplicationWithBundleIdentifier(const std::string& bundleIdentifier);
  // The three above for "com.microsoft.Outlook".
  bool isOutlookInstalled();
  bool isOutlookRunning();
  bool launchOutlookApp();
  // The first of the user's "AppleLanguages"; none when missing or empty.
  std::optional<std::string> getSystemLanguage();
  // ~/Library/Containers/com.microsoft.Outlook/Data/Documents/HalvoOutlookPlugin
  std::string getOutlookSandboxContainerHalvoPluginPath();
  // /Library/Application Support/Microsoft/HalvoOutlookPlugin (under the
  // system root)
  std::string getMicrosoftApplicationSupportHalvoPluginFolder();
  // The installed agent bundle's "CFBundleShortVersionString", or none.
  std::optional<std::string> getHvPluginVersion();
  // ~/Library/LaunchAgents/halvo.pluginagent.plist
  std::string getHvPluginAgentPListUserPath();
  // Sets "CFBundleIdentifier" in the property list at `filePath` with
  // PlistBuddy, the identifier quoted for the tool's command language.
  // Blocks until the tool exits. YES exactly when it exits with 0; NO
  // without running it when the file does not exist or the identifier holds
  // a control character. Nothing in the agent or its tools calls this today;
  // kept for its callers' interface.
  bool modifyBundleIdentify(const std::string& filePath, const std::string& identifier);

 private:
  hvAppHelper() = default;
};

// The "CFBundleVersion" text of the bundle at `path` (its
// Contents/Info.plist in any property-list format); the empty text when the
// file is missing or unreadable, is not a regular file of at most
// plist::kMaxFileBytes (a FIFO or device there is not waited on), is not a
// dictionary, or lacks a text under that key. Blocks only on the read of a
// regular file; any thread.
std::string bundleVersionAtPath(const std::string& path);

// YES when a file or a directory exists at `path`; NO for an absent path.
bool isExistingPath(const std::optional<std::string>& path);

}  // namespace hv
