// hvAppHelper: signatures of installer packages.

#include <algorithm>
#include <memory>
#include <vector>

#include "apphelper/hvAppHelper.h"
#include "platform/Platform.h"

namespace hv {

namespace {

// The signer, the authority that issued it, and the root.
constexpr std::size_t kChainLength = 3;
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

// Whether the signature verifies with certificate 0's key and the chain that
// trust evaluation builds runs exactly certificate 0, issued by certificate
// 1, issued by certificate 2, which is, byte for byte, the trust anchor
// reached. So the root whose name is tested is the root that vouches for the
// signer, whatever else the anchors or the package hold.
bool isGenuine(InstallerPackages& packages, const PackageSignature& signature,
               const std::vector<std::unique_ptr<PackageCertificate>>& certificates) {
  std::vector<const PackageCertificate*> chain;
  chain.reserve(certificates.size());
  for (const auto& certificate : certificates) chain.push_back(certificate.get());
  if (!signature.verifiesWithKeyOf(*certificates.front())) return false;
  const std::vector<Data> trusted = packages.evaluateTrust(chain);
  return trusted.size() == kChainLength &&
         std::equal(trusted.begin(), trusted.end(), certificates.begin(),
                    [](const Data& der, const auto& certificate) {
                      return der == certificate->derBytes();
                    });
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
  if (certificates.size() < kChainLength) return false;
  if (!isGenuine(*packages, *signature, certificates)) return false;
  if (!hasDescription(*certificates[0], publisher.installerCertificateDescription()) ||
      !hasDescription(*certificates[2], kRootCertificateDescription))
    return false;
  // The signature covers the table of contents; the files it lists must be
  // the ones stored.
  return package->payloadMatches();
}

}  // namespace hv
