/*
 * Turns DER bytes into a certificate with OpenSSL and makes a display name from its subject. The
 * name is the common name, else the organizational unit, else the organization, with the
 * description added in parentheses when the subject has one.
 */
#include "platform/linux/X509Certificate.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <climits>

#include "platform/linux/OpenSslErrorScope.h"

namespace hv {

namespace {

// The UTF-8 text of the last entry of `nid` in `name`, or nullopt.
std::optional<std::string> lastEntry(const X509_NAME* name, int nid) {
  // Each search starts after the previous hit, so found ends as the index of the last matching
  // entry; common names at indexes 1 and 4 give 4.
  int found = -1;
  for (int index = X509_NAME_get_index_by_NID(name, nid, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(name, nid, index))
    found = index;
  if (found < 0) return std::nullopt;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, found));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

std::unique_ptr<X509Certificate> X509Certificate::fromDer(const Data& der) {
  const OpenSslErrorScope errors;
  // d2i_X509 takes the length as a long, so a larger input is refused rather than cut short.
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const unsigned char* cursor = der.data();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (certificate == nullptr) return nullptr;
  // d2i_X509 moves cursor past the bytes it used, so any bytes left after the certificate make the
  // whole input refused.
  if (cursor != der.data() + der.size()) {
    X509_free(certificate);
    return nullptr;
  }
  return std::unique_ptr<X509Certificate>(new X509Certificate(der, certificate));
}

std::optional<std::string> X509Certificate::longDescription() const {
  const OpenSslErrorScope errors;
  const X509_NAME* subject = X509_get_subject_name(x509_.get());
  if (subject == nullptr) return std::nullopt;
  std::optional<std::string> name = lastEntry(subject, NID_commonName);
  if (!name) name = lastEntry(subject, NID_organizationalUnitName);
  if (!name) name = lastEntry(subject, NID_organizationName);
  if (!name) return std::nullopt;
  // A common name "A" with description "B" gives "A (B)".
  if (const auto description = lastEntry(subject, NID_description))
    return *name + " (" + *description + ")";
  return name;
}

}  // namespace hv
