// hvcodesign: verifies and signs application bundles (see docs/codesign.md).
//
// Exit status: 0 verified (and the requirement, if any, satisfied), signed,
// or signer shown; 1 the signature is missing or broken, or signing failed;
// 2 a usage error or a requirement that does not parse; 3 the signature
// verifies but the requirement is not satisfied. Messages go to standard
// error; -d writes its answer to standard output. Every text that comes from
// elsewhere (the bundle's path, file names, certificate fields, reasons
// quoting them) is printed escaped (PrintableText), so that no file or
// certificate can add a line of its own or drive the terminal.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "codesign/BundleSigner.h"
#include "codesign/BundleVerifier.h"
#include "codesign/RequirementParser.h"
#include "platform/linux/DefaultTrustAnchors.h"
#include "util/PrintableText.h"

namespace {

using hv::CommandLine;
using hv::PrintableText;
using namespace hv::codesign;

constexpr int kVerified = 0;
constexpr int kBroken = 1;
constexpr int kUsage = 2;
constexpr int kNotSatisfied = 3;

void say(const CommandLine& line, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", PrintableText::escaped(line.bundle).c_str(),
               PrintableText::escaped(text).c_str());
}

int verify(const CommandLine& line) {
  std::optional<Requirement> requirement;
  if (line.requirement) {
    hv::Expected<Requirement> parsed = RequirementParser::parse(*line.requirement);
    if (!parsed) {
      std::fprintf(stderr, "hvcodesign: the requirement does not parse: %s\n",
                   PrintableText::escaped(parsed.reason()).c_str());
      return kUsage;
    }
    requirement = std::move(*parsed);
  }
  const BundleVerifier::Result result =
      BundleVerifier(hv::defaultTrustAnchorsPath()).verify(line.bundle);
  const bool verbose = line.verbosity > 0;
  if (result.outcome != BundleVerifier::Result::Outcome::Verified) {
    if (verbose) say(line, result.failure);
    return kBroken;
  }
  if (requirement && !requirement->isSatisfiedBy(result.facts)) {
    if (verbose) say(line, "valid on disk, but does not satisfy the requirement");
    return kNotSatisfied;
  }
  if (verbose)
    say(line, requirement ? "valid on disk and satisfies the requirement" : "valid on disk");
  return kVerified;
}

int display(const CommandLine& line) {
  const BundleVerifier::Result result =
      BundleVerifier(hv::defaultTrustAnchorsPath()).verify(line.bundle);
  if (result.facts.leafSubject.empty()) {
    say(line, result.failure);
    return kBroken;
  }
  // The subject line escapes in its own RFC 2253 way already; its
  // backslashes stay as they are.
  std::printf("Authority=%s\n",
              PrintableText::escapedKeepingBackslashes(result.facts.leafSubject).c_str());
  std::printf(
      "TeamIdentifier=%s\n",
      PrintableText::escaped(result.facts.leafOrganisationalUnit.value_or("not set")).c_str());
  const bool verified = result.outcome == BundleVerifier::Result::Outcome::Verified;
  std::printf("Signature=%s\n",
              verified ? "valid" : ("invalid: " + PrintableText::escaped(result.failure)).c_str());
  return kVerified;
}

int sign(const CommandLine& line) {
  const hv::Expected<SigningIdentity> identity =
      SigningIdentity::fromPemFiles(line.keyFile, line.certificateFile, line.chainFile);
  if (!identity) {
    say(line, identity.reason());
    return kBroken;
  }
  if (const hv::Expected<void> signing = BundleSigner::sign(line.bundle, *identity); !signing) {
    say(line, signing.reason());
    return kBroken;
  }
  if (line.verbosity > 0) say(line, "signed");
  return kVerified;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string why;
  const std::optional<CommandLine> line = CommandLine::parse(arguments, why);
  if (!line) {
    std::fprintf(stderr, "hvcodesign: %s\n%s", PrintableText::escaped(why).c_str(), hv::kUsage);
    return kUsage;
  }
  switch (line->mode) {
    case CommandLine::Mode::Verify:
      return verify(*line);
    case CommandLine::Mode::Sign:
      return sign(*line);
    case CommandLine::Mode::Display:
      return display(*line);
  }
  return kUsage;
}
