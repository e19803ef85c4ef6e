// TestCertificates: throwaway RSA keys and X.509 certificates made with
// OpenSSL for the package-signature tests, so that tests can sign packages
// with a chain of their own.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Value.h"

namespace hv::test {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::shared_ptr<EVP_PKEY>;

// A certificate with its subject's key.
struct TestCertificate {
  Data der;
  Key key;
};

// A fresh 2048-bit RSA key. Aborts the test program when OpenSSL fails.
Key generateKey();

// The subject of a certificate: (attribute short name, value) pairs in
// order, e.g. {{"CN", "Apple Root CA"}, {"description", "x"}}.
using Subject = std::vector<std::pair<std::string, std::string>>;

struct CertificateOptions {
  // Basic constraints CA:TRUE and the key usage to sign certificates, both
  // critical; otherwise CA:FALSE and the usage to sign data.
  bool isCertificateAuthority = false;
  // Valid until yesterday instead of for a year from now.
  bool expired = false;
  // Carries a critical extension of Apple's that OpenSSL does not know.
  bool unknownCriticalExtension = false;
};

// A certificate for `key` with `subject`, signed with SHA-256 by `issuer`
// (self-signed when `issuer` is null). Values must keep to their
// attribute's length limit (64 characters for a common name); the test
// program aborts otherwise.
TestCertificate issueCertificate(const Subject& subject, Key key, const TestCertificate* issuer,
                                 const CertificateOptions& options);

// A three-level chain like a real installer signature: root "Apple Root CA",
// intermediate "Developer ID Certification Authority", and a leaf named
// `leafName`. Keys are made once per process and shared.
struct TestChain {
  TestCertificate root;
  TestCertificate intermediate;
  TestCertificate leaf;

  static const TestChain& forLeaf(const std::string& leafName);
  // The certificates in signature order: leaf, intermediate, root.
  std::vector<Data> ders() const { return {leaf.der, intermediate.der, root.der}; }
};

// `der` as a PEM certificate block.
std::string toPem(const Data& der);

}  // namespace hv::test
