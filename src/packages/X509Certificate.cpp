/*
 * Parses a single DER certificate with OpenSSL and reads its subject names as UTF-8. fromDer keeps
 * both the given bytes and the parsed object. longDescription chooses a name, and every subject
 * lookup goes through lastSubjectEntry. The entry points that call OpenSSL clear its error queue
 * when they return.
 */
#include "packages/X509Certificate.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <climits>

#include "packages/OpenSslErrorScope.h"

namespace hv {

namespace {}  // namespace

Expected<std::unique_ptr<X509Certificate>> X509Certificate::fromDer(const Data& der) {
  const OpenSslErrorScope errors;
  const auto refused = [] { return Failure{"not one DER-encoded certificate"}; };
  // d2i_X509 takes a long length, so larger inputs are refused before the cast, and an empty input
  // is refused outright.
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return refused();
  const unsigned char* cursor = der.data();
  X509Object certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // The cursor must have reached the end, so bytes left after a valid certificate make the whole
  // input refused.
  if (!certificate || cursor != der.data() + der.size()) return refused();
  return std::unique_ptr<X509Certificate>(new X509Certificate(der, std::move(certificate)));
}

std::optional<std::string> X509Certificate::longDescription() const {
  std::optional<std::string> name = lastSubjectEntry(NID_commonName);
  if (!name) name = lastSubjectEntry(NID_organizationalUnitName);
  if (!name) name = lastSubjectEntry(NID_organizationName);
  if (!name) return std::nullopt;
  // The description is appended to whichever name was found: a name "Tool" with description "Beta"
  // gives "Tool (Beta)".
  if (const auto description = lastSubjectEntry(NID_description))
    return *name + " (" + *description + ")";
  return name;
}

std::optional<std::string> X509Certificate::lastSubjectEntry(int nid) const {
  const OpenSslErrorScope errors;
  const X509_NAME* subject = X509_get_subject_name(x509_.get());
  if (subject == nullptr || nid == NID_undef) return std::nullopt;
  // Each search resumes after the previous hit, so the loop ends holding the index of the last
  // matching entry.
  int found = -1;
  for (int index = X509_NAME_get_index_by_NID(subject, nid, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(subject, nid, index))
    found = index;
  if (found < 0) return std::nullopt;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, found));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  // The buffer is owned before the length is checked, so it is freed on both the failing and the
  // succeeding path.
  const OpenSslMemory<unsigned char> owned(utf8);
  if (length < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
}

}  // namespace hv
