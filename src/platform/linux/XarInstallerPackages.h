// XarInstallerPackages: installer packages read as xar archives, their
// certificates parsed and judged with OpenSSL against the trust anchors of a
// PEM file (HV_TRUST_ANCHORS; by default the shipped "Apple Root CA").
#pragma once

#include <string>

#include "platform/InstallerPackages.h"
#include "platform/linux/X509TrustEvaluator.h"

namespace hv {

class XarInstallerPackages : public InstallerPackages {
 public:
  explicit XarInstallerPackages(std::string trustAnchorsPath)
      : trust_(std::move(trustAnchorsPath)) {}

  // The process's instance: its trust anchors are those of
  // defaultTrustAnchorsPath(), looked up on first use. Made on first use;
  // any thread.
  static XarInstallerPackages& forProcess();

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
