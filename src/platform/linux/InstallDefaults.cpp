/*
 * Overrides the system root and code-sign tool of a SystemPaths with key=value lines from a
 * defaults file installed beside the executable, unless the environment already sets them.
 */
#include "platform/linux/InstallDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace hv {

namespace {

constexpr std::size_t kMostLines = 64;

bool isSet(const char* name) { return std::getenv(name) != nullptr; }

bool isSetAndNotEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

SystemPaths withInstallDefaults(const SystemPaths& paths) {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the executable's path cannot be read, the paths come back unchanged.
  if (error) return paths;
  return withInstallDefaults(
      paths, executable.parent_path() / ".." / "share" / "hOutlookPluginAgent" / "defaults.conf");
}

SystemPaths withInstallDefaults(const SystemPaths& paths, const std::string& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return paths;
  std::ifstream input(file);
  std::string root = paths.systemRoot();
  std::string codeSign = paths.codeSignTool();
  std::string line;
  // At most 64 lines are read, blank and comment lines included; a later line for the same name
  // replaces an earlier one.
  for (std::size_t count = 0; count < kMostLines && std::getline(input, line); ++count) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Nothing is trimmed, so "HV_SYSTEM_ROOT = /x" matches no name.
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    // HV_SYSTEM_ROOT wins whenever it is present, even empty, while HV_CODESIGN must also be
    // non-empty.
    if (name == "HV_SYSTEM_ROOT" && !isSet("HV_SYSTEM_ROOT")) root = value;
    if (name == "HV_CODESIGN" && !isSetAndNotEmpty("HV_CODESIGN")) codeSign = value;
  }
  return SystemPaths(root, paths.home(), codeSign);
}

}  // namespace hv
