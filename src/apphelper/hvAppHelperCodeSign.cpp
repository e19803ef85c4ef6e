// hvAppHelper: code signatures of application bundles.
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "apphelper/hvAppHelper.h"
#include "platform/Platform.h"

namespace hv {

namespace {

constexpr const char* kCodeSignTool = "/usr/bin/codesign";
constexpr const char* kRequirementPrefix =
    "-R=anchor apple generic and certificate leaf[subject.OU] = ";

}  // namespace

bool hvAppHelper::checkAppCodeSign(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  Platform& platform = currentPlatform();
  const std::vector<std::string> arguments{
      "-v", "--verbose=1", kRequirementPrefix + std::string(build::kTeamIdentifier), *path};
  // A tool named by the settings stands in for the system's.
  const std::string& named = platform.paths.codeSignTool();
  const std::string tool = named.empty() ? platform.paths.system(kCodeSignTool) : named;
  const std::optional<int> status = platform.processes->runAndWait(tool, arguments);
  return status && *status == 0;
}

}  // namespace hv
