// The trust anchors that package and code signature checks use when no
// setting names any.
//
// The agent ships the public "Apple Root CA" certificate as
// AppleIncRootCertificate.pem and installs it twice: in the agent bundle's
// Contents/Resources, and in <prefix>/share/hOutlookPluginAgent for the
// command-line tools in <prefix>/bin. A program finds it from where its own
// executable lies, so that an installed tree works wherever its prefix is.
#pragma once

#include <string>

namespace hv {

// HV_TRUST_ANCHORS when it is set and not empty; otherwise the first of
// these that exists, <dir> being the folder of the running executable:
//   <dir>/../Resources/AppleIncRootCertificate.pem (the agent in its bundle)
//   <dir>/../share/hOutlookPluginAgent/AppleIncRootCertificate.pem (tools in
//     <prefix>/bin)
//   <dir>/hOutlookPluginAgent.app/Contents/Resources/AppleIncRootCertificate.pem
//     (tools in the build tree, beside the agent bundle)
// Answers the empty text when none exists: every check then fails. Blocks
// while it looks at the file system; any thread.
std::string defaultTrustAnchorsPath();

}  // namespace hv
