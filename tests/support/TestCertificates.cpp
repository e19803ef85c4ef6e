/*
 * Makes RSA keys and X.509 certificates with OpenSSL, passing certificates between calls as DER
 * bytes that are parsed again whenever one must issue another, and converts DER to PEM. forLeaf
 * keeps one shared root and intermediate for the process and one leaf per name. Any OpenSSL
 * failure ends the program through fail().
 */
#include "TestCertificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace hv::test {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "TestCertificates: %s failed\n", what);
  std::abort();
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The issuer given here is where the authority key identifier's keyid is read from, so for a
  // self-signed certificate it is the certificate itself.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) fail("extension");
  X509_EXTENSION_free(extension);
}

void setSubject(X509* certificate, const Subject& subject) {
  X509_NAME* name = X509_get_subject_name(certificate);
  for (const auto& [field, value] : subject)
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1)
      fail("subject");
}

Data derOf(X509* certificate) {
  unsigned char* bytes = nullptr;
  // With a null output pointer i2d_X509 allocates the buffer itself, which is then released with
  // OPENSSL_free.
  const int length = i2d_X509(certificate, &bytes);
  if (length <= 0) fail("i2d_X509");
  Data der(bytes, bytes + length);
  OPENSSL_free(bytes);
  return der;
}

X509* parse(const Data& der) {
  const unsigned char* cursor = der.data();
  // d2i_X509 advances the cursor it is given, hence the separate copy of the pointer.
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (certificate == nullptr) fail("d2i_X509");
  return certificate;
}

void addUnknownCriticalExtension(X509* certificate) {
  ASN1_OBJECT* type = OBJ_txt2obj("1.2.840.113635.100.6.1.14", 1);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  const unsigned char asn1Null[] = {0x05, 0x00};
  ASN1_OCTET_STRING_set(value, asn1Null, sizeof asn1Null);
  X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, type, 1, value);
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) fail("extension");
  X509_EXTENSION_free(extension);
  ASN1_OCTET_STRING_free(value);
  ASN1_OBJECT_free(type);
}

}  // namespace

Key generateKey() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) fail("EVP_RSA_gen");
  return Key(key, KeyDeleter());
}

TestCertificate issueCertificate(const Subject& subject, Key key, const TestCertificate* issuer,
                                 const CertificateOptions& options) {
  const bool isCertificateAuthority = options.isCertificateAuthority;
  // Shared by every call in the process, so each certificate made gets the next serial, starting
  // at 1.
  static long serial = 1;
  X509* certificate = X509_new();
  X509* issuerCertificate = issuer ? parse(issuer->der) : nullptr;
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  const long day = 24L * 3600;
  // Offsets are seconds from now: valid from an hour ago to 365 days ahead, or when expired from
  // 30 days ago to one day ago (day = 86400).
  X509_gmtime_adj(X509_getm_notBefore(certificate), options.expired ? -30 * day : -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), options.expired ? -day : 365 * day);
  X509_set_pubkey(certificate, key.get());
  setSubject(certificate, subject);
  // With no issuer the certificate is self-signed: its issuer name and signing key are then its
  // own.
  X509_set_issuer_name(certificate, issuerCertificate ? X509_get_subject_name(issuerCertificate)
                                                      : X509_get_subject_name(certificate));
  X509* signer = issuerCertificate ? issuerCertificate : certificate;
  // The subject key identifier goes first, since for a self-signed certificate the authority key
  // identifier's keyid is taken from it.
  addExtension(certificate, signer, NID_subject_key_identifier, "hash");
  addExtension(certificate, signer, NID_authority_key_identifier, "keyid");
  // Certificate authorities get CA:TRUE with keyCertSign and cRLSign; leaves get CA:FALSE and only
  // digitalSignature.
  addExtension(certificate, signer, NID_basic_constraints,
               isCertificateAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(
      certificate, signer, NID_key_usage,
      isCertificateAuthority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (options.unknownCriticalExtension) addUnknownCriticalExtension(certificate);
  if (X509_sign(certificate, issuer ? issuer->key.get() : key.get(), EVP_sha256()) <= 0)
    fail("X509_sign");
  // The key moves into the result, which carries it for signing later certificates.
  TestCertificate result{derOf(certificate), std::move(key)};
  X509_free(certificate);
  X509_free(issuerCertificate);
  return result;
}

const TestChain& TestChain::forLeaf(const std::string& leafName) {
  static std::mutex mutex;
  static std::map<std::string, TestChain> chains;
  std::lock_guard lock(mutex);
  // These statics are first made on the first call, under the lock, and shared by every chain.
  static const Key rootKey = generateKey();
  static const Key intermediateKey = generateKey();
  static const Key leafKey = generateKey();
  static const TestCertificate root =
      issueCertificate({{"C", "US"},
                        {"O", "Apple Inc."},
                        {"OU", "Apple Certification Authority"},
                        {"CN", "Apple Root CA"}},
                       rootKey, nullptr, {.isCertificateAuthority = true});
  static const TestCertificate intermediate =
      issueCertificate({{"CN", "Developer ID Certification Authority"}, {"O", "Apple Inc."}},
                       intermediateKey, &root, {.isCertificateAuthority = true});
  auto found = chains.find(leafName);
  // Each leaf name is issued once, all with leafKey; later calls return the same chain, and the
  // reference stays valid because std::map nodes never move.
  if (found == chains.end()) {
    TestCertificate leaf =
        issueCertificate({{"CN", leafName}, {"O", "Test"}}, leafKey, &intermediate, {});
    found = chains.emplace(leafName, TestChain{root, intermediate, std::move(leaf)}).first;
  }
  return found->second;
}

std::string toPem(const Data& der) {
  X509* certificate = parse(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio, &text);
  // The BIO owns the text, so it is copied out before BIO_free.
  std::string pem(text, static_cast<std::size_t>(length));
  BIO_free(bio);
  X509_free(certificate);
  return pem;
}

}  // namespace hv::test
