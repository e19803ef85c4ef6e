/*
 * Adapts the xar archive, X509Certificate and the trust evaluator to the InstallerPackages
 * interface. Each failure becomes an empty answer (null or an empty vector), and its reason is
 * dropped.
 */
#include "packages/XarInstallerPackages.h"

#include "packages/XarArchive.h"

namespace hv {

std::unique_ptr<InstallerPackage> XarInstallerPackages::openPackage(const std::string& path) {
  Expected<std::unique_ptr<XarArchive>> archive = XarArchive::open(path);
  // The reason the archive failed to open is discarded here, so callers only see null.
  if (!archive) return nullptr;
  return std::move(*archive);
}

std::unique_ptr<PackageCertificate> XarInstallerPackages::createCertificate(const Data& der) {
  Expected<std::unique_ptr<X509Certificate>> certificate = X509Certificate::fromDer(der);
  if (!certificate) return nullptr;
  return std::move(*certificate);
}

std::vector<Data> XarInstallerPackages::evaluateTrust(
    const std::vector<const PackageCertificate*>& chain) {
  std::vector<const X509Certificate*> certificates;
  for (const PackageCertificate* certificate : chain) {
    const auto* x509 = dynamic_cast<const X509Certificate*>(certificate);
    // A certificate of any other type makes the whole chain answer empty, without asking trust_.
    if (x509 == nullptr) return {};
    certificates.push_back(x509);
  }
  Expected<std::vector<Data>> verified = trust_.verifiedChain(certificates);
  // A chain that does not verify against the anchors gives an empty vector, the same answer as an
  // unknown certificate type.
  if (!verified) return {};
  return std::move(*verified);
}

}  // namespace hv
