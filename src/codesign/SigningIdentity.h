// SigningIdentity: what signs a bundle: a private key, the certificate for
// it (the leaf) and the intermediate certificates that lead towards a root.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "base/CObject.h"
#include "base/Expected.h"
#include "packages/OpenSslObjects.h"

namespace hv::codesign {

class SigningIdentity {
 public:
  // Reads the key from `keyPem` (a PEM private key, not encrypted), the
  // leaf from `certificatePem` (its first PEM certificate) and, unless
  // `chainPem` is empty, every PEM certificate in `chainPem`. Blocks on the
  // reads; any thread. Fails, saying which, when a file cannot be read,
  // holds nothing usable, or the key does not belong to the leaf.
  static Expected<SigningIdentity> fromPemFiles(const std::string& keyPem,
                                                const std::string& certificatePem,
                                                const std::string& chainPem);

  EVP_PKEY* key() const { return key_.get(); }
  X509* leaf() const { return leaf_.get(); }
  // The intermediates, in file order (possibly none).
  STACK_OF(X509) * chain() const { return chain_.get(); }

 private:
  CObject<EVP_PKEY, EVP_PKEY_free> key_;
  X509Object leaf_;
  X509Stack chain_;
};

}  // namespace hv::codesign
