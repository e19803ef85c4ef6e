/*
 * Verifies a bundle in a fixed order. It opens the folders, reads the two signature files under
 * size limits and checks the CMS signature over the exact CodeResources bytes. It then evaluates
 * the signer's chain against the anchors file, parses CodeResources and compares it with a fresh
 * BundleScanner walk. Each step fills more of Result::facts before a later step can fail, and the
 * identifier comes from the Info.plist bytes the scan hashed.
 */
#include "codesign/BundleVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/ScopedFd.h"
#include "codesign/BundleFileReader.h"
#include "codesign/BundleScanner.h"
#include "codesign/CertificateNames.h"
#include "codesign/CmsSignature.h"
#include "codesign/CodeResources.h"
#include "codesign/CodeSignLimits.h"
#include "packages/X509TrustEvaluator.h"
#include "plist/PropertyList.h"

namespace hv::codesign {

namespace {

using Outcome = BundleVerifier::Result::Outcome;

ScopedFd openFolder(int parentFd, const char* name) {
  return ScopedFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether what is on disk is what was signed; fails with the first
// difference.
Expected<void> sameFiles(const CodeResources& sealed, const CodeResources& found) {
  // Two passes are made. The first catches sealed entries that are missing or changed on disk, and
  // the second catches entries on disk that were never sealed.
  const auto& expected = sealed.entries();
  const auto& actual = found.entries();
  for (const auto& [path, resource] : expected) {
    const auto match = actual.find(path);
    if (match == actual.end()) return Failure{"a sealed file is missing: " + path};
    if (!(match->second == resource)) return Failure{"a sealed file was changed: " + path};
  }
  for (const auto& [path, resource] : actual)
    if (!expected.contains(path)) return Failure{"a file was added: " + path};
  return {};
}

std::optional<std::string> identifierIn(const std::optional<Data>& infoPlist) {
  // A missing Info.plist, a parse failure, or a missing or non-string CFBundleIdentifier leaves
  // the identifier unset without failing verification.
  if (!infoPlist) return std::nullopt;
  const Expected<Value> info = plist::parse(*infoPlist);
  const Value* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
  if (identifier == nullptr || !identifier->asString()) return std::nullopt;
  return *identifier->asString();
}

}  // namespace

BundleVerifier::Result BundleVerifier::verify(const std::string& bundlePath) const {
  Result result;
  // Records the outcome and reason and returns `result` by value, keeping whatever facts were
  // filled before the failure.
  const auto fail = [&](Outcome outcome, std::string why) {
    result.outcome = outcome;
    result.failure = std::move(why);
    return result;
  };

  const ScopedFd bundle(
      ::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!bundle.isValid()) return fail(Outcome::Invalid, "no bundle at this path");
  const ScopedFd contents = openFolder(bundle.get(), "Contents");
  if (!contents.isValid()) return fail(Outcome::Invalid, "not a bundle: no Contents folder");
  const ScopedFd signature = openFolder(contents.get(), "_CodeSignature");
  if (!signature.isValid()) {
    // errno is the one left by the failed openat. ENOENT means nothing is there, so the bundle
    // counts as unsigned. Any other error, such as ENOTDIR for a file in its place or ELOOP for a
    // link, counts as Invalid.
    return errno == ENOENT ? fail(Outcome::Unsigned, "code object is not signed at all")
                           : fail(Outcome::Invalid, "Contents/_CodeSignature is not a folder");
  }

  const std::optional<Data> resourcesBytes =
      BundleFileReader::readWhole(signature.get(), "CodeResources", kMaxCodeResourcesBytes);
  const std::optional<Data> signatureBytes =
      BundleFileReader::readWhole(signature.get(), "CodeSignature", kMaxCodeSignatureBytes);
  if (!resourcesBytes || !signatureBytes)
    return fail(Outcome::Invalid,
                "CodeResources or CodeSignature is missing, unreadable or too large");

  const Expected<CmsSignature::Certificates> certificates =
      CmsSignature::verify(*signatureBytes, *resourcesBytes);
  if (!certificates) return fail(Outcome::Invalid, certificates.reason());
  // The leaf's names are taken before trust is evaluated, so they appear in the result even when
  // the chain is then refused.
  const X509Certificate& leaf = *certificates->front();
  result.facts.leafSubject = CertificateNames::subjectLine(leaf);
  result.facts.leafOrganisationalUnit = CertificateNames::last(leaf, "OU");
  result.facts.leafCommonName = CertificateNames::last(leaf, "CN");

  std::vector<const X509Certificate*> chain;
  for (const auto& certificate : *certificates) chain.push_back(certificate.get());
  const Expected<Data> anchor = X509TrustEvaluator(anchorsPath_).reachedAnchor(chain);
  const Expected<std::unique_ptr<X509Certificate>> anchorCertificate =
      anchor ? X509Certificate::fromDer(*anchor) : Failure{anchor.reason()};
  if (!anchorCertificate)
    return fail(Outcome::Invalid, "the signer's certificates do not reach a trusted anchor");
  result.facts.anchorCommonName = CertificateNames::last(**anchorCertificate, "CN");

  // CodeResources is interpreted only after the CMS signature over its bytes has verified.
  const Expected<CodeResources> sealed = CodeResources::parse(*resourcesBytes);
  if (!sealed) return fail(Outcome::Invalid, sealed.reason());
  const Expected<BundleScanner::Contents> found = BundleScanner::scan(contents.get());
  if (!found) return fail(Outcome::Invalid, found.reason());
  if (Expected<void> same = sameFiles(*sealed, found->resources); !same)
    return fail(Outcome::Invalid, same.reason());

  result.facts.identifier = identifierIn(found->infoPlist);
  result.outcome = Outcome::Verified;
  return result;
}

}  // namespace hv::codesign
