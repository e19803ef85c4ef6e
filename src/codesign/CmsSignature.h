// CmsSignature: the detached CMS SignedData (DER, SHA-256) that signs a
// bundle's CodeResources, as `openssl cms -sign -binary -outform DER -md
// sha256` makes it: one signer, its certificate and the intermediates
// carried inside.
#pragma once

#include <memory>
#include <vector>

#include "base/Expected.h"
#include "base/Value.h"
#include "codesign/SigningIdentity.h"
#include "packages/X509Certificate.h"

namespace hv::codesign {

class CmsSignature {
 public:
  // The certificates of a signature that verified: the signer's first, then
  // every other certificate it carries, in stored order.
  using Certificates = std::vector<std::unique_ptr<X509Certificate>>;

  // Verifies `signature` over `content`: one SignedData, detached, with
  // exactly one signer whose certificate it carries, digest SHA-256, and a
  // signature value that verifies with that certificate's key. The
  // certificates are not judged here (see X509TrustEvaluator). Does not
  // block; any thread. Otherwise one line saying which of these failed.
  static Expected<Certificates> verify(const Data& signature, const Data& content);

  // The signature of `content` by `identity`. Does not block; any thread.
  // Fails when OpenSSL does (for example a key type it cannot sign with).
  static Expected<Data> sign(const Data& content, const SigningIdentity& identity);
};

}  // namespace hv::codesign
