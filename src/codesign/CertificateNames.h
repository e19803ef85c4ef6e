// CertificateNames: the subject names of an X.509 certificate, as UTF-8.
#pragma once

#include <optional>
#include <string>

#include "packages/X509Certificate.h"

namespace hv::codesign {

class CertificateNames {
 public:
  // The value of the last `attribute` ("CN", "OU", ...) of the subject; none
  // when there is none or it cannot be read as UTF-8. Does not block; any
  // thread.
  static std::optional<std::string> last(const X509Certificate& certificate, const char* attribute);

  // The whole subject on one line, RFC 2253 style ("CN=...,OU=...,O=...");
  // empty when it cannot be printed. Does not block; any thread.
  static std::string subjectLine(const X509Certificate& certificate);
};

}  // namespace hv::codesign
