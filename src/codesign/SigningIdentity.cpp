#include "codesign/SigningIdentity.h"

#include <openssl/pem.h>

#include "packages/OpenSslErrorScope.h"

namespace hv::codesign {

namespace {

Bio openFile(const std::string& path) { return Bio(BIO_new_file(path.c_str(), "r")); }

}  // namespace

std::optional<SigningIdentity> SigningIdentity::fromPemFiles(const std::string& keyPem,
                                                             const std::string& certificatePem,
                                                             const std::string& chainPem,
                                                             std::string& failure) {
  const OpenSslErrorScope errors;
  SigningIdentity identity;
  if (Bio bio = openFile(keyPem))
    identity.key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!identity.key_) {
    failure = "cannot read a private key from " + keyPem;
    return std::nullopt;
  }
  if (Bio bio = openFile(certificatePem))
    identity.leaf_.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!identity.leaf_) {
    failure = "cannot read a certificate from " + certificatePem;
    return std::nullopt;
  }
  if (X509_check_private_key(identity.leaf_.get(), identity.key_.get()) != 1) {
    failure = "the key does not belong to the certificate";
    return std::nullopt;
  }
  identity.chain_.reset(sk_X509_new_null());
  if (!identity.chain_) {
    failure = "out of memory";
    return std::nullopt;
  }
  if (chainPem.empty()) return identity;
  Bio bio = openFile(chainPem);
  while (bio) {
    X509Object certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    if (sk_X509_push(identity.chain_.get(), certificate.get()) <= 0) return std::nullopt;
    static_cast<void>(certificate.release());  // the chain owns it now
  }
  if (sk_X509_num(identity.chain_.get()) == 0) {
    failure = "cannot read certificates from " + chainPem;
    return std::nullopt;
  }
  return identity;
}

}  // namespace hv::codesign
