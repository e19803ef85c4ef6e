// BundleVerifier: checks the signature of an application bundle.
//
// A bundle verifies when Contents/_CodeSignature/CodeSignature is a CMS
// signature (CmsSignature) over the exact bytes of
// Contents/_CodeSignature/CodeResources, the signer's certificates reach a
// trust anchor (X509TrustEvaluator: the anchors of the given PEM file,
// expired certificates and unknown critical extensions tolerated), and the
// files under Contents/ are exactly those CodeResources lists, each with its
// digest or link target (BundleScanner walks them, with its bounds and
// refusals).
#pragma once

#include <string>

#include "codesign/SignerFacts.h"

namespace hv::codesign {

class BundleVerifier {
 public:
  // More than a value or a reason: a check that fails still tells what it
  // learnt of the signer (hvcodesign -d shows it), and an unsigned bundle is
  // told apart from a broken one.
  struct Result {
    enum class Outcome {
      Verified,
      // No Contents/_CodeSignature folder.
      Unsigned,
      // Anything else: no bundle, a signature that does not verify, an
      // untrusted signer, a file changed, added, removed or refused.
      Invalid,
    };
    Outcome outcome = Outcome::Invalid;
    // One line saying why, when not verified.
    std::string failure;
    // What the signature tells; filled as far as the check got: the leaf's
    // names once the CMS signature verified, the anchor once the chain was
    // trusted, the identifier once the files matched.
    SignerFacts facts;
  };

  // `anchorsPath`: the PEM file of trusted roots.
  explicit BundleVerifier(std::string anchorsPath) : anchorsPath_(std::move(anchorsPath)) {}

  // Checks the bundle at `bundlePath` (the .app folder; a link to it is
  // followed, links inside it are not). Blocks on the file system while it
  // reads and hashes the bundle; any thread.
  Result verify(const std::string& bundlePath) const;

 private:
  std::string anchorsPath_;
};

}  // namespace hv::codesign
