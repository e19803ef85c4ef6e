// SystemPaths: where the system-wide and the user's folders are.
//
// System-wide absolute paths that the agent names (everything under /Library
// and /Applications, /usr/bin/codesign, /usr/libexec/PlistBuddy) are read
// under a system root, HV_SYSTEM_ROOT, which is empty for the real root. Paths
// under the home folder use HOME. HV_CODESIGN may name the code-signing tool
// instead of the mapped /usr/bin/codesign.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// Outlook's bundle identifier.
inline constexpr const char* kOutlookBundleIdentifier = "com.microsoft.Outlook";
// The name of the agent's socket file in the data folder of Outlook's
// container, which inside Outlook's sandbox is the home folder.
inline constexpr const char* kAgentSocketFileName = "s.hop";

class SystemPaths {
 public:
  SystemPaths() = default;
  SystemPaths(std::string systemRoot, std::string home, std::string codeSignTool = {});

  // From HV_SYSTEM_ROOT, HOME (falling back to the password database) and
  // HV_CODESIGN.
  static SystemPaths fromEnvironment();

  // `absolutePath` (which begins with "/") under the system root.
  std::string system(std::string_view absolutePath) const;

  const std::string& systemRoot() const { return systemRoot_; }
  const std::string& home() const { return home_; }
  // The code-signing tool a setting names (HV_CODESIGN), used in place of
  // the mapped /usr/bin/codesign; empty when none is set.
  const std::string& codeSignTool() const { return codeSignTool_; }
  // ~/Applications
  std::string userApplications() const;
  // ~/Documents
  std::string userDocuments() const;
  // ~/Library/Preferences
  std::string userPreferences() const;
  // ~/Library/Containers/com.microsoft.Outlook/Data: the data folder of
  // Outlook's sandbox container.
  std::string outlookContainer() const;
  // "Containers/com.microsoft.Outlook/Data": that folder below a Library
  // folder.
  static std::string outlookContainerInLibrary();

  // `path` with a leading "~" (alone or before "/") replaced by the home
  // folder; any other path unchanged.
  std::string standardizingPath(const std::string& path) const;

 private:
  std::string systemRoot_;
  std::string home_;
  std::string codeSignTool_;
};

}  // namespace hv
