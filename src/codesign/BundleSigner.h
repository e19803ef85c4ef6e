// BundleSigner: signs an application bundle in the form BundleVerifier
// checks: Contents/_CodeSignature/CodeResources listing every file under
// Contents/ (BundleScanner), and Contents/_CodeSignature/CodeSignature, the
// CMS signature over it (CmsSignature).
#pragma once

#include <string>

#include "base/Expected.h"
#include "codesign/SigningIdentity.h"

namespace hv::codesign {

class BundleSigner {
 public:
  // Signs the bundle at `bundlePath` with `identity`, replacing a signature
  // it already has. Each of the two files is written beside its final name
  // and renamed over it, so a reader sees either the old or the new file,
  // never a part of one. Blocks on the file system; any thread. A failure
  // says why in one line; the bundle is then left with its old signature,
  // or with one that does not verify.
  static Expected<void> sign(const std::string& bundlePath, const SigningIdentity& identity);
};

}  // namespace hv::codesign
