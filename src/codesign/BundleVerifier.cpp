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

// The first difference between what was signed and what is on disk; empty
// when they agree.
std::string differenceBetween(const CodeResources& sealed, const CodeResources& found) {
  const auto& expected = sealed.entries();
  const auto& actual = found.entries();
  for (const auto& [path, resource] : expected) {
    const auto match = actual.find(path);
    if (match == actual.end()) return "a sealed file is missing: " + path;
    if (!(match->second == resource)) return "a sealed file was changed: " + path;
  }
  for (const auto& [path, resource] : actual)
    if (!expected.contains(path)) return "a file was added: " + path;
  return {};
}

std::optional<std::string> identifierIn(const std::optional<Data>& infoPlist) {
  if (!infoPlist) return std::nullopt;
  const std::optional<Value> info = plist::parse(*infoPlist);
  const Value* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
  if (identifier == nullptr || !identifier->asString()) return std::nullopt;
  return *identifier->asString();
}

}  // namespace

BundleVerifier::Result BundleVerifier::verify(const std::string& bundlePath) const {
  Result result;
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

  std::string why;
  const std::optional<CmsSignature::Certificates> certificates =
      CmsSignature::verify(*signatureBytes, *resourcesBytes, why);
  if (!certificates) return fail(Outcome::Invalid, why);
  const X509Certificate& leaf = *certificates->front();
  result.facts.leafSubject = CertificateNames::subjectLine(leaf);
  result.facts.leafOrganisationalUnit = CertificateNames::last(leaf, "OU");
  result.facts.leafCommonName = CertificateNames::last(leaf, "CN");

  std::vector<const X509Certificate*> chain;
  for (const auto& certificate : *certificates) chain.push_back(certificate.get());
  const std::optional<Data> anchor = X509TrustEvaluator(anchorsPath_).reachedAnchor(chain);
  const std::unique_ptr<X509Certificate> anchorCertificate =
      anchor ? X509Certificate::fromDer(*anchor) : nullptr;
  if (!anchorCertificate)
    return fail(Outcome::Invalid, "the signer's certificates do not reach a trusted anchor");
  result.facts.anchorCommonName = CertificateNames::last(*anchorCertificate, "CN");

  const std::optional<CodeResources> sealed = CodeResources::parse(*resourcesBytes, why);
  if (!sealed) return fail(Outcome::Invalid, why);
  BundleScanner::Result found = BundleScanner::scan(contents.get());
  if (!found.resources) return fail(Outcome::Invalid, found.failure);
  why = differenceBetween(*sealed, *found.resources);
  if (!why.empty()) return fail(Outcome::Invalid, why);

  result.facts.identifier = identifierIn(found.infoPlist);
  result.outcome = Outcome::Verified;
  return result;
}

}  // namespace hv::codesign
