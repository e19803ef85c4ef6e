/*
 * Builds the publisher from the build settings and forms the installer-certificate description
 * that the package check compares with the signer's certificate.
 */
#include "apphelper/Publisher.h"

#include "BuildSettings.h"

namespace hv {

Publisher Publisher::fromBuild() { return {build::kOrganisationName, build::kTeamIdentifier}; }

std::string Publisher::installerCertificateDescription() const {
  return "Developer ID Installer: " + organisationName + " (" + teamIdentifier + ")";
}

}  // namespace hv
