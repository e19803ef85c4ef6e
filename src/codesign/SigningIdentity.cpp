/*
 * Loads a signing identity from PEM files in a fixed order: the private key, then the leaf
 * certificate, then a check that the key belongs to that certificate. Any chain certificates then
 * go into a stack that CmsSignature::sign passes to CMS_sign.
 */
#include "codesign/SigningIdentity.h"

#include <openssl/pem.h>

#include "packages/OpenSslErrorScope.h"

namespace hv::codesign {

namespace {

Bio openFile(const std::string& path) { return Bio(BIO_new_file(path.c_str(), "r")); }

}  // namespace

Expected<SigningIdentity> SigningIdentity::fromPemFiles(const std::string& keyPem,
                                                        const std::string& certificatePem,
                                                        const std::string& chainPem) {
  const OpenSslErrorScope errors;
  SigningIdentity identity;
  // The Bio lives only for the if, so each file is closed once read. A file that cannot be opened
  // leaves key_ null and gets the same failure as an unreadable key.
  if (Bio bio = openFile(keyPem))
    identity.key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!identity.key_) return Failure{"cannot read a private key from " + keyPem};
  if (Bio bio = openFile(certificatePem))
    identity.leaf_.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!identity.leaf_) return Failure{"cannot read a certificate from " + certificatePem};
  if (X509_check_private_key(identity.leaf_.get(), identity.key_.get()) != 1)
    return Failure{"the key does not belong to the certificate"};
  // The stack is created even when chainPem is empty, so chain_ is never null in a returned
  // identity.
  identity.chain_.reset(sk_X509_new_null());
  if (!identity.chain_) return Failure{"out of memory"};
  if (chainPem.empty()) return identity;
  Bio bio = openFile(chainPem);
  while (bio) {
    X509Object certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // Reading stops at the first PEM block that does not parse, or at the end of the file.
    // Certificates read before it are kept, and only an empty chain fails, which includes a file
    // that cannot be opened.
    if (!certificate) break;
    // When the push fails, certificate still owns the X509 and frees it.
    if (sk_X509_push(identity.chain_.get(), certificate.get()) <= 0)
      return Failure{"out of memory"};
    static_cast<void>(certificate.release());  // the chain owns it now
  }
  if (sk_X509_num(identity.chain_.get()) == 0)
    return Failure{"cannot read certificates from " + chainPem};
  return identity;
}

}  // namespace hv::codesign
