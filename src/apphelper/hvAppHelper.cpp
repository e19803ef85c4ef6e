// hvAppHelper: the shared instance and the meeting client's discovery,
// launch and version.
#include "apphelper/hvAppHelper.h"

#include <BuildSettings.h>

#include "base/ThreadChecker.h"
#include "ipc/ChannelNames.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"

namespace hv {

namespace {

// The bundle identifier matched against running applications, and also the preferences domain that
// may hold the install path.
constexpr const char* kClientIdentifier = "halvo.xos";
constexpr const char* kClientBundleName = "HalvoDesk.app";
constexpr const char* kSystemApplicationsCandidate = "/Applications/HalvoDesk.app";
constexpr const char* kInstallPathKey = "installPath";
constexpr const char* kApplicationSupportCandidate =
    "~/Library/Application Support/HalvoDesk/HalvoDesk.app";
constexpr const char* kInfoPlistSubpath = "/Contents/Info.plist";
constexpr const char* kBundleVersionKey = "CFBundleVersion";

// Inside Outlook's sandbox the home folder is Outlook's container; these
// fragments lead back from the container's folders to the user's own.
std::string containerLibraryFragment() {
  return SystemPaths::outlookContainerInLibrary() + "/Library/";
}

std::string containerDataFragment() {
  return "Library/" + SystemPaths::outlookContainerInLibrary() + "/";
}

// Erases each occurrence in one left-to-right pass; the search resumes at the erase point because
// the following text shifts down into it. For example, "a/Xb/X" with fragment "/X" becomes "ab".
std::string removingEvery(std::string text, const std::string& fragment) {
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at))
    text.erase(at, fragment.size());
  return text;
}

// The "installPath" text stored in the client's preferences, or none.
std::optional<std::string> preferredInstallPath() {
  // Read afresh on every call, so a changed preference takes effect on the next lookup without a
  // restart.
  const std::optional<Value> domain =
      currentPlatform().preferences->persistentDomainForName(kClientIdentifier);
  if (!domain) return std::nullopt;
  const Value* path = domain->find(kInstallPathKey);
  // A missing key or a value that is not text counts as no preference, so the caller falls through
  // to the fixed candidates.
  if (path == nullptr || !path->isString()) return std::nullopt;
  return *path->asString();
}

}  // namespace

hvAppHelper& hvAppHelper::sharedInstance() {
  HV_CHECK_MAIN_THREAD();
  // A function-local static, built once on the first call through the private constructor and kept
  // until the process exits.
  static hvAppHelper instance;
  return instance;
}

bool hvAppHelper::IsAppExist(const std::string& path) {
  bool isDirectory = false;
  // All three must hold: a plain file, or a directory the workspace does not treat as a package,
  // is rejected.
  return fs::fileExists(path, &isDirectory) && isDirectory &&
         currentPlatform().workspace->isFilePackageAtPath(path);
}

std::string hvAppHelper::getHalvoDeskIdentifier() { return kClientIdentifier; }

std::string hvAppHelper::getHalvoDeskAppPath() {
  return currentPlatform().paths.system(kSystemApplicationsCandidate);
}

std::string hvAppHelper::getHalvoDeskUserAppPath() {
  return currentPlatform().paths.userApplications() + "/" + kClientBundleName;
}

std::string hvAppHelper::getHalvoClientInstallPath() {
  // The stored preference wins only while it still points at an existing package; a stale path
  // drops through to the fixed locations.
  if (const auto preferred = preferredInstallPath(); preferred && IsAppExist(*preferred))
    return *preferred;
  if (std::string system = getHalvoDeskAppPath(); IsAppExist(system)) return system;
  std::string applicationSupport =
      removingEvery(currentPlatform().paths.standardizingPath(kApplicationSupportCandidate),
                    containerLibraryFragment());
  if (IsAppExist(applicationSupport)) return applicationSupport;
  // Returned without an existence check, so callers always get a path; IsAppExist on it is what
  // tells installed from not installed.
  return removingEvery(getHalvoDeskUserAppPath(), containerDataFragment());
}

std::optional<std::string> hvAppHelper::getHalvoDeskLaunchPath(bool* isInstalled) {
  const std::string installPath = getHalvoClientInstallPath();
  std::optional<std::string> executable = currentPlatform().bundles->executablePath(installPath);
  // The executable is looked up whatever the flag says, so a caller can get a path back while
  // *isInstalled is NO.
  if (isInstalled != nullptr) *isInstalled = IsAppExist(installPath);
  return executable;
}

bool hvAppHelper::isHalvoRunning() {
  for (const RunningApplication& application : currentPlatform().workspace->runningApplications())
    if (application.bundleIdentifier == kClientIdentifier) return true;
  return false;
}

bool hvAppHelper::isHalvoDeskInstalled() {
  bool installed = false;
  getHalvoDeskLaunchPath(&installed);
  return installed;
}

void hvAppHelper::walkWithAlreadyRunningHalvoDesk(const std::string& url) {
  currentPlatform().distributedCenter->postNotification(
      kActivateClientExternally, Value(Dictionary{{kActivateClientExternallyParam, url}}));
}

bool hvAppHelper::LaunchHalvoClient() {
  bool installed = false;
  const std::optional<std::string> executable = getHalvoDeskLaunchPath(&installed);
  // An empty executable text counts the same as none.
  if (!executable || executable->empty() || !installed) return false;
  if (isHalvoRunning()) {
    // A running client receives the start URL by notification instead of a second launch, and the
    // call still answers NO.
    walkWithAlreadyRunningHalvoDesk(clientStartURL());
    return false;
  }
  const LaunchResult launched = currentPlatform().workspace->launchApplicationAtURL(*executable);
  if (!launched.application) return false;
  // An error text that is present but empty is taken as success.
  return !launched.errorDescription || launched.errorDescription->empty();
}

void hvAppHelper::silentActiveHalvoClient() {
  if (isHalvoRunning()) silentActiveAlreadyRunningHalvoDesk();
}

void hvAppHelper::silentActiveAlreadyRunningHalvoDesk() {
  currentPlatform().distributedCenter->postNotification(kSilentActivateClient, std::nullopt);
}

std::string hvAppHelper::clientStartURL() {
  return std::string("halvomtg://") + build::kServiceHost + "/start";
}

std::string bundleVersionAtPath(const std::string& path) {
  // Every failure along the way collapses to the empty text rather than to none.
  const std::optional<Value> info = plist::readFile(path + kInfoPlistSubpath);
  if (!info || !info->isDictionary()) return "";
  const Value* version = info->find(kBundleVersionKey);
  if (version == nullptr || !version->isString()) return "";
  return *version->asString();
}

}  // namespace hv
