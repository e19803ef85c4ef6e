// hvAppHelper: Outlook, system and installation queries.

#include <algorithm>
#include <climits>
#include <vector>

#include "apphelper/hvAppHelper.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"

namespace hv {

namespace {

// Appended to a bundle path, giving that bundle's Info.plist.
constexpr const char* kInfoPlistSuffix = "/Contents/Info.plist";
constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
constexpr const char* kLanguagesKey = "AppleLanguages";
constexpr const char* kPluginFolderName = "HalvoOutlookPlugin";
constexpr const char* kMicrosoftApplicationSupport = "/Library/Application Support/Microsoft";
constexpr const char* kInstalledAgentBundle =
    "/Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app";
constexpr const char* kLaunchAgentsFolder = "/Library/LaunchAgents/";
constexpr const char* kAgentLaunchAgentPlist = "halvo.pluginagent.plist";
constexpr const char* kPlistBuddy = "/usr/libexec/PlistBuddy";
// Compared as a packed integer with macOSVersion(); a version equal to it counts as unsupported.
constexpr std::int32_t kSupportedOSVersionThreshold = 0x1060;

// The leading decimal integer of `component` (after blanks, with an
// optional sign), held within the range of int; 0 when it has none.
int leadingInteger(const std::string& component) {
  std::size_t i = 0;
  while (i < component.size() && (component[i] == ' ' || component[i] == '\t')) ++i;
  bool negative = false;
  if (i < component.size() && (component[i] == '+' || component[i] == '-'))
    negative = component[i++] == '-';
  long long value = 0;
  for (; i < component.size() && component[i] >= '0' && component[i] <= '9'; ++i)
    value = std::min<long long>(value * 10 + (component[i] - '0'), INT_MAX);
  return static_cast<int>(negative ? -value : value);
}

// The version's components split at every ".", each as its leading integer;
// empty when there is no version.
std::vector<int> versionComponents(const std::optional<std::string>& version) {
  std::vector<int> components;
  if (!version) return components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version->find('.', start);
    // When no dot remains, dot - start is huge and substr takes the rest. "16.78" gives {16, 78},
    // "15." gives {15, 0}, and an empty text gives {0}, which is not empty.
    components.push_back(leadingInteger(version->substr(start, dot - start)));
    if (dot == std::string::npos) return components;
    start = dot + 1;
  }
}

// Component `index`, 0 when it is missing.
int component(const std::vector<int>& components, std::size_t index) {
  // Missing trailing components read as 0, so "14.2" is compared as 14.2.0.
  return index < components.size() ? components[index] : 0;
}

// `text` as one quoted argument of PlistBuddy's command language: inside
// double quotes, with every backslash and double quote escaped by a
// backslash, so that blanks, quotes and further commands in it stay part of
// the value.
std::string plistBuddyQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Example: a"b\c becomes "a\"b\\c", with the outer quotes added.
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::int32_t hvAppHelper::macOSVersion() {
  SystemInfo* systemInfo = currentPlatform().systemInfo;
  std::int32_t version = 0;
  // Without a system-info service, or when Gestalt answers an error, the result is 0, which
  // isSupportedOSVersion rejects.
  if (systemInfo == nullptr || systemInfo->Gestalt(gestaltSystemVersion, &version) != noErr)
    return 0;
  return version;
}

bool hvAppHelper::isSupportedOSVersion() { return macOSVersion() > kSupportedOSVersionThreshold; }

std::optional<std::string> hvAppHelper::objectForPropertyListKey(const std::string& key,
                                                                 const std::string& filePath) {
  const std::optional<Value> list = plist::readFile(filePath);
  // Each step yields null on failure, so a missing file, a top level that is not a dictionary, a
  // missing key and a value that is not text all end in none below.
  const Dictionary* dictionary = list ? list->asDictionary() : nullptr;
  const Value* value = dictionary ? dictionary->find(key) : nullptr;
  const std::string* text = value ? value->asString() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<std::string> hvAppHelper::OutlookVersion() {
  Workspace* workspace = currentPlatform().workspace;
  const std::optional<std::string> bundle =
      workspace ? workspace->absolutePathForAppBundleWithIdentifier(kOutlookBundleIdentifier)
                : std::nullopt;
  if (!bundle) return std::nullopt;
  // The Info.plist is read from the bundle path the workspace reports, not from a fixed location.
  return objectForPropertyListKey(kShortVersionKey, *bundle + kInfoPlistSuffix);
}

bool hvAppHelper::isSupportedOutlookVersion() {
  const std::vector<int> version = versionComponents(OutlookVersion());
  if (version.empty()) return false;
  const int major = component(version, 0);
  const int minor = component(version, 1);
  const int patch = component(version, 2);
  // Worked cases: "14.1.4" is YES, "14.1.3" and "14.0.9" are NO, "14.2" is YES, "15" is YES and
  // "13.9" is NO.
  if (major != 14) return major > 14;
  return minor > 1 || (minor == 1 && patch > 3);
}

bool hvAppHelper::isOutlookVersionLargeThan2016() {
  const std::vector<int> version = versionComponents(OutlookVersion());
  if (version.empty()) return false;
  const int major = component(version, 0);
  const int minor = component(version, 1);
  // Only major and minor count: "15.9" and "16.0" are YES, while "15.8.7" is NO because the patch
  // is ignored.
  return major > 15 || (major == 15 && minor > 8);
}

bool hvAppHelper::isAppInstalledWithBundleIdentifier(const std::string& bundleIdentifier) {
  Workspace* workspace = currentPlatform().workspace;
  // A missing workspace service answers NO, as in the other workspace queries here.
  if (workspace == nullptr) return false;
  const auto path = workspace->absolutePathForAppBundleWithIdentifier(bundleIdentifier);
  // An empty path from the workspace counts as not installed.
  return path && !path->empty();
}

bool hvAppHelper::isAppRunningWithBundleIdentifier(const std::string& bundleIdentifier) {
  Workspace* workspace = currentPlatform().workspace;
  return workspace != nullptr &&
         !workspace->runningApplicationsWithBundleIdentifier(bundleIdentifier).empty();
}

bool hvAppHelper::launchApplicationWithBundleIdentifier(const std::string& bundleIdentifier) {
  Workspace* workspace = currentPlatform().workspace;
  return workspace != nullptr && workspace->launchAppWithBundleIdentifier(bundleIdentifier);
}

bool hvAppHelper::isOutlookInstalled() {
  return isAppInstalledWithBundleIdentifier(kOutlookBundleIdentifier);
}

bool hvAppHelper::isOutlookRunning() {
  return isAppRunningWithBundleIdentifier(kOutlookBundleIdentifier);
}

bool hvAppHelper::launchOutlookApp() {
  return launchApplicationWithBundleIdentifier(kOutlookBundleIdentifier);
}

std::optional<std::string> hvAppHelper::getSystemLanguage() {
  Preferences* preferences = currentPlatform().preferences;
  const std::optional<Value> languages =
      preferences ? preferences->objectForKey(kLanguagesKey) : std::nullopt;
  const Array* list = languages ? languages->asArray() : nullptr;
  // Only the first element matters, and it must be text; an empty list or a first entry that is
  // not text gives none.
  const std::string* first = list && !list->empty() ? list->front().asString() : nullptr;
  if (first == nullptr) return std::nullopt;
  return *first;
}

std::string hvAppHelper::getOutlookSandboxContainerHalvoPluginPath() {
  return currentPlatform().paths.outlookContainer() + "/Documents/" + kPluginFolderName;
}

std::string hvAppHelper::getMicrosoftApplicationSupportHalvoPluginFolder() {
  return currentPlatform().paths.system(kMicrosoftApplicationSupport) + "/" + kPluginFolderName;
}

std::optional<std::string> hvAppHelper::getHvPluginVersion() {
  // The system-root mapping applies to the whole path, Info.plist included.
  return objectForPropertyListKey(
      kShortVersionKey,
      currentPlatform().paths.system(std::string(kInstalledAgentBundle) + kInfoPlistSuffix));
}

std::string hvAppHelper::getHvPluginAgentPListUserPath() {
  // Built from the home folder alone; nothing checks that the file exists.
  return currentPlatform().paths.home() + kLaunchAgentsFolder + kAgentLaunchAgentPlist;
}

// The identifier goes to the tool quoted, so that it can only ever be the
// value that "Set" stores. Control characters (line breaks above all) have
// no place in a bundle identifier and are refused without running the tool.
bool hvAppHelper::modifyBundleIdentify(const std::string& filePath, const std::string& identifier) {
  ProcessRunner* processes = currentPlatform().processes;
  // Every refusal happens before any process starts; a missing process runner also answers NO.
  if (!isExistingPath(filePath) || hasControlCharacter(identifier) || processes == nullptr)
    return false;
  const std::optional<int> status = processes->runAndWait(
      currentPlatform().paths.system(kPlistBuddy),
      {"-c", "Set :CFBundleIdentifier " + plistBuddyQuoted(identifier), filePath});
  // Comparing the optional with 0 gives NO when the runner reports no status, so a tool that could
  // not run or report fails the call.
  return status == 0;
}

bool isExistingPath(const std::optional<std::string>& path) {
  // The optional is tested first, so fs::fileExists is never called for an absent path.
  return path && fs::fileExists(*path);
}

}  // namespace hv
