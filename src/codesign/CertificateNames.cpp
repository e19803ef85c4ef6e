#include "codesign/CertificateNames.h"

#include <openssl/objects.h>

#include <memory>

#include "platform/linux/OpenSslErrorScope.h"

namespace hv::codesign {

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

std::optional<std::string> CertificateNames::last(const X509Certificate& certificate,
                                                  const char* attribute) {
  const OpenSslErrorScope errors;
  const int nid = OBJ_txt2nid(attribute);
  const X509_NAME* subject = X509_get_subject_name(certificate.x509());
  if (nid == NID_undef || subject == nullptr) return std::nullopt;
  int found = -1;
  for (int at = X509_NAME_get_index_by_NID(subject, nid, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(subject, nid, at))
    found = at;
  if (found < 0) return std::nullopt;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, found));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::string CertificateNames::subjectLine(const X509Certificate& certificate) {
  const OpenSslErrorScope errors;
  const std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  const X509_NAME* subject = X509_get_subject_name(certificate.x509());
  if (!bio || subject == nullptr ||
      X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return {};
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace hv::codesign
