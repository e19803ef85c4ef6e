// Parses arbitrary bytes as a code requirement. A text that parses must be
// written out as a text that parses back to the same requirement and is
// written out the same way again, and judging it must agree before and
// after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codesign/RequirementParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hv::codesign::RequirementParser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto requirement = RequirementParser::parse(text);
  if (!requirement) {
    if (requirement.reason().empty()) std::abort();
    return 0;
  }
  const std::string written = requirement->text();
  const auto again = RequirementParser::parse(written);
  if (!again || !(*again == *requirement) || again->text() != written) std::abort();

  hv::codesign::SignerFacts facts;
  facts.anchorCommonName = "Apple Root CA";
  facts.leafOrganisationalUnit = "H4LV0M33T1";
  facts.identifier = "halvo.olpluginlauncher";
  if (again->isSatisfiedBy(facts) != requirement->isSatisfiedBy(facts)) std::abort();
  return 0;
}
