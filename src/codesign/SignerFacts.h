// SignerFacts: what a verified bundle signature tells about its signer and
// the bundle, as far as code requirements ask.
#pragma once

#include <optional>
#include <string>

namespace hv::codesign {

struct SignerFacts {
  // The last common name (CN) of the subject of the anchor the signer's
  // chain reached; none when the chain reached no anchor.
  std::optional<std::string> anchorCommonName;
  // The last organisational unit (OU) and the last common name of the
  // signing (leaf) certificate's subject, as UTF-8.
  std::optional<std::string> leafOrganisationalUnit;
  std::optional<std::string> leafCommonName;
  // The leaf's whole subject, one line, RFC 2253 order.
  std::string leafSubject;
  // CFBundleIdentifier of Contents/Info.plist, when it is a text.
  std::optional<std::string> identifier;
};

}  // namespace hv::codesign
