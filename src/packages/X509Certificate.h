// X509Certificate: an X.509 certificate parsed with OpenSSL.
//
// Its long description follows the rule of the original platform: the last
// common name (CN) of the subject; when the subject also carries a
// description attribute, the common name followed by " (", the last
// description and ")". A subject without a common name falls back to its last
// organisational unit, then to its last organisation; a subject with none of
// these has no description. Names are read as UTF-8 whatever string type the
// certificate stores them in.
#pragma once

#include <openssl/x509.h>

#include <memory>

#include "base/Expected.h"
#include "packages/OpenSslObjects.h"
#include "platform/InstallerPackages.h"

namespace hv {

class X509Certificate : public PackageCertificate {
 public:
  // The certificate in `der`, which must hold exactly one DER-encoded
  // certificate and nothing after it. Does not block, any thread. Fails
  // otherwise.
  static Expected<std::unique_ptr<X509Certificate>> fromDer(const Data& der);

  std::optional<std::string> longDescription() const override;

  // The UTF-8 text of the last subject entry of OpenSSL's `nid`
  // (NID_commonName, ...); nullopt when there is none or it cannot be read
  // as UTF-8. Does not block; any thread.
  std::optional<std::string> lastSubjectEntry(int nid) const;
  const Data& derBytes() const override { return der_; }

  // The parsed certificate, owned by this object.
  X509* x509() const { return x509_.get(); }

 private:
  X509Certificate(Data der, X509Object certificate)
      : der_(std::move(der)), x509_(std::move(certificate)) {}

  Data der_;
  X509Object x509_;
};

}  // namespace hv
