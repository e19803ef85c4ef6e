// Publisher: whose installer packages the package check accepts.
#pragma once

#include <string>

namespace hv {

struct Publisher {
  // As in the publisher's installer certificate ("Halvo Communications, Inc.").
  std::string organisationName;
  // The ten-character code-signing team identifier.
  std::string teamIdentifier;

  // The build's publisher (the HV_ORGANISATION_NAME and HV_TEAM_IDENTIFIER
  // settings).
  static Publisher fromBuild();

  // "Developer ID Installer: <organisation> (<team>)": the description that
  // the signer's certificate must bear.
  std::string installerCertificateDescription() const;
};

}  // namespace hv
