/*
 * Issues a root, an intermediate and a leaf with TestCertificates and writes the leaf's key and
 * the three certificates as PEM files; the options pick which self-signed certificate issues the
 * intermediate and whether the leaf is expired.
 */
#include "support/SigningFiles.h"

#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace hv::test {

namespace {

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The stream's state after the write catches both a failed open and a failed write; either ends
  // the program.
  if (!out) {
    std::fprintf(stderr, "SigningFiles: cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string keyPem(const Key& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr ||
      PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    std::fprintf(stderr, "SigningFiles: cannot write the key\n");
    std::abort();
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio, &text);
  // BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before BIO_free.
  std::string pem(text, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

const Key& sharedKey(int which) {
  // A function-local static, so the three keys are made once, on first use; which must be 0, 1 or
  // 2.
  static const Key keys[] = {generateKey(), generateKey(), generateKey()};
  return keys[which];
}

}  // namespace

SigningFiles SigningFiles::write(const std::string& folder, const Subject& leafSubject,
                                 const Options& options) {
  const TestCertificate root =
      issueCertificate({{"O", "Apple Inc."}, {"CN", options.rootName}}, sharedKey(0), nullptr,
                       {.isCertificateAuthority = true});
  // Same subject as root but its own key, so a certificate it issues names root's subject yet does
  // not verify against anchors.
  const TestCertificate stranger =
      issueCertificate({{"O", "Apple Inc."}, {"CN", options.rootName}}, sharedKey(1), nullptr,
                       {.isCertificateAuthority = true});
  const TestCertificate intermediate = issueCertificate(
      {{"CN", "Developer ID Certification Authority"}, {"O", "Apple Inc."}}, sharedKey(1),
      options.untrustedIssuer ? &stranger : &root, {.isCertificateAuthority = true});
  const TestCertificate leaf = issueCertificate(
      leafSubject, sharedKey(2), &intermediate,
      {.expired = options.expiredAppleLeaf, .unknownCriticalExtension = options.expiredAppleLeaf});

  SigningFiles files{folder + "/key.pem", folder + "/leaf.pem", folder + "/chain.pem",
                     folder + "/anchors.pem"};
  writeText(files.key, keyPem(leaf.key));
  writeText(files.certificate, toPem(leaf.der));
  writeText(files.chain, toPem(intermediate.der));
  writeText(files.anchors, toPem(root.der));
  return files;
}

Subject developerSubject(const std::string& name, const std::string& team) {
  return {
      {"CN", "Developer ID Application: " + name + " (" + team + ")"}, {"OU", team}, {"O", name}};
}

}  // namespace hv::test
