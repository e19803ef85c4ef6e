// hvAppHelper: signatures of installer packages.

#include <memory>
#include <vector>

#include "apphelper/hvAppHelper.h"
#include "platform/Platform.h"

namespace hv {

namespace {

constexpr int kMinimumCertificates = 3;
constexpr const char* kRootCertificateDescription = "Apple Root CA";

// The certificates of `signature` in stored order, or an empty list when any
// of them cannot be read or made into a certificate object.
std::vector<std::unique_ptr<PackageCertificate>> readCertificates(
    InstallerPackages& packages, const PackageSignature& signature) {
  std::vector<std::unique_ptr<PackageCertificate>> certificates;
  const int count = signature.certificateCount();
  for (int index = 0; index < count; ++index) {
    const std::optional<Data> der = signature.certificateData(index);
    std::unique_ptr<PackageCertificate> certificate =
        der ? packages.createCertificate(*der) : nullptr;
    if (!certificate) return {};
    certificates.push_back(std::move(certificate));
  }
  return certificates;
}

bool isGenuine(InstallerPackages& packages, const PackageSignature& signature,
               const std::vector<std::unique_ptr<PackageCertificate>>& certificates) {
  std::vector<const PackageCertificate*> chain;
  for (const auto& certificate : certificates) chain.push_back(certificate.get());
  return signature.verifiesWithKeyOf(*certificates.front()) && packages.evaluateTrust(chain);
}

bool hasDescription(const PackageCertificate& certificate, const std::string& expected) {
  const std::optional<std::string> description = certificate.longDescription();
  return description && *description == expected;
}

}  // namespace

bool hvAppHelper::checkCodeSignForHalvoPkg(const std::optional<std::string>& path) {
  return checkCodeSignForHalvoPkg(path, Publisher::fromBuild());
}

bool hvAppHelper::checkCodeSignForHalvoPkg(const std::optional<std::string>& path,
                                           const Publisher& publisher) {
  InstallerPackages* packages = currentPlatform().installerPackages;
  if (!path || packages == nullptr) return false;
  const std::unique_ptr<InstallerPackage> package = packages->openPackage(*path);
  const PackageSignature* signature = package ? package->firstSignature() : nullptr;
  if (signature == nullptr) return false;

  const auto certificates = readCertificates(*packages, *signature);
  if (certificates.size() < static_cast<std::size_t>(kMinimumCertificates)) return false;
  if (!isGenuine(*packages, *signature, certificates)) return false;
  return hasDescription(*certificates[0], publisher.installerCertificateDescription()) &&
         hasDescription(*certificates[2], kRootCertificateDescription);
}

}  // namespace hv
