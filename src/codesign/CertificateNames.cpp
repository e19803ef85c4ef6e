/*
 * Turns the subject of an X509Certificate into text: either the last value of one attribute, given
 * by its short name, or the whole subject as one RFC 2253 line written through an OpenSSL memory
 * BIO.
 */
#include "codesign/CertificateNames.h"

#include <openssl/objects.h>

#include "packages/OpenSslErrorScope.h"
#include "packages/OpenSslObjects.h"

namespace hv::codesign {

std::optional<std::string> CertificateNames::last(const X509Certificate& certificate,
                                                  const char* attribute) {
  return certificate.lastSubjectEntry(OBJ_txt2nid(attribute));
}

std::string CertificateNames::subjectLine(const X509Certificate& certificate) {
  const OpenSslErrorScope errors;
  const Bio bio(BIO_new(BIO_s_mem()));
  const X509_NAME* subject = X509_get_subject_name(certificate.x509());
  // Clearing ASN1_STRFLGS_ESC_MSB prints bytes above 127 as they are instead of escaping them. Any
  // failure gives an empty string.
  if (!bio || subject == nullptr ||
      X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return {};
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace hv::codesign
