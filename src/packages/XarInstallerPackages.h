// XarInstallerPackages: installer packages read as xar archives, their
// certificates parsed and judged with OpenSSL against the trust anchors of a
// PEM file (the platform passes its default: the shipped "Apple Root CA").
#pragma once

#include <string>

#include "packages/X509TrustEvaluator.h"
#include "platform/InstallerPackages.h"

namespace hv {

class XarInstallerPackages : public InstallerPackages {
 public:
  explicit XarInstallerPackages(std::string trustAnchorsPath)
      : trust_(std::move(trustAnchorsPath)) {}

  // Replaces the trust anchors' file. Only before other threads use this
  // object (tests set it once).
  void setTrustAnchorsPath(std::string path) { trust_ = X509TrustEvaluator(std::move(path)); }

  std::unique_ptr<InstallerPackage> openPackage(const std::string& path) override;
  std::unique_ptr<PackageCertificate> createCertificate(const Data& der) override;
  // Empty as well when a certificate of `chain` was not made by
  // createCertificate.
  std::vector<Data> evaluateTrust(const std::vector<const PackageCertificate*>& chain) override;

 private:
  X509TrustEvaluator trust_;
};

}  // namespace hv
