#include "packages/XarInstallerPackages.h"

#include "packages/XarArchive.h"

namespace hv {

std::unique_ptr<InstallerPackage> XarInstallerPackages::openPackage(const std::string& path) {
  return XarArchive::open(path);
}

std::unique_ptr<PackageCertificate> XarInstallerPackages::createCertificate(const Data& der) {
  return X509Certificate::fromDer(der);
}

std::vector<Data> XarInstallerPackages::evaluateTrust(
    const std::vector<const PackageCertificate*>& chain) {
  std::vector<const X509Certificate*> certificates;
  for (const PackageCertificate* certificate : chain) {
    const auto* x509 = dynamic_cast<const X509Certificate*>(certificate);
    if (x509 == nullptr) return {};
    certificates.push_back(x509);
  }
  return trust_.verifiedChain(certificates);
}

}  // namespace hv
