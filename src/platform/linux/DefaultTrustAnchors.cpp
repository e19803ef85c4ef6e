/*
 * Finds the certificate file used as default trust anchors: an environment setting first,
 * otherwise fixed locations relative to the running executable.
 */
#include "platform/linux/DefaultTrustAnchors.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace hv {

namespace {

constexpr const char* kAnchorsFile = "AppleIncRootCertificate.pem";

}  // namespace

std::string defaultTrustAnchorsPath() {
  const char* setting = std::getenv("HV_TRUST_ANCHORS");
  // A setting that is present but empty counts as unset.
  if (setting != nullptr && *setting != '\0') return setting;

  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path candidates[] = {
      folder / ".." / "Resources" / kAnchorsFile,
      folder / ".." / "share" / "hOutlookPluginAgent" / kAnchorsFile,
      folder / "hOutlookPluginAgent.app" / "Contents" / "Resources" / kAnchorsFile,
  };
  for (const std::filesystem::path& candidate : candidates)
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
  return {};
}

}  // namespace hv
