/*
 * Builds paths from a system root and a home folder fixed at construction: system() prefixes the
 * root, the user folders append fixed suffixes to home, and standardizingPath expands a leading
 * tilde.
 */
#include "platform/SystemPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace hv {

SystemPaths::SystemPaths(std::string systemRoot, std::string home, std::string codeSignTool)
    : systemRoot_(std::move(systemRoot)),
      home_(std::move(home)),
      codeSignTool_(std::move(codeSignTool)) {
  while (!systemRoot_.empty() && systemRoot_.back() == '/') systemRoot_.pop_back();
}

SystemPaths SystemPaths::fromEnvironment() {
  const char* root = std::getenv("HV_SYSTEM_ROOT");
  const char* home = std::getenv("HOME");
  std::string homeText = home ? home : "";
  // An empty HOME counts as unset; without a password entry either, home stays empty and
  // userApplications() is "/Applications".
  if (homeText.empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) homeText = entry->pw_dir;
  }
  const char* codeSign = std::getenv("HV_CODESIGN");
  return SystemPaths(root ? root : "", homeText, codeSign ? codeSign : "");
}

std::string SystemPaths::system(std::string_view absolutePath) const {
  return systemRoot_ + std::string(absolutePath);
}

std::string SystemPaths::userApplications() const { return home_ + "/Applications"; }

std::string SystemPaths::userDocuments() const { return home_ + "/Documents"; }

std::string SystemPaths::userPreferences() const { return home_ + "/Library/Preferences"; }

std::string SystemPaths::outlookContainer() const {
  return home_ + "/Library/" + outlookContainerInLibrary();
}

std::string SystemPaths::outlookContainerInLibrary() {
  return std::string("Containers/") + kOutlookBundleIdentifier + "/Data";
}

std::string SystemPaths::standardizingPath(const std::string& path) const {
  if (path == "~") return home_;
  // substr(1) keeps the slash, so "~/a" gives home + "/a"; "~user" is left unchanged.
  if (path.starts_with("~/")) return home_ + path.substr(1);
  return path;
}

}  // namespace hv
