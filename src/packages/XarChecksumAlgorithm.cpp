/*
 * Maps the header's algorithm number and the table of contents' style text onto one enum, so that
 * the two namings can be compared as equals. It also maps that enum to the OpenSSL digest that
 * computes it.
 */
#include "packages/XarChecksumAlgorithm.h"

#include <cctype>

namespace hv {

std::optional<XarChecksumAlgorithm> xarChecksumAlgorithmFromHeader(std::uint32_t number) {
  switch (number) {
    case 1:
      return XarChecksumAlgorithm::Sha1;
    case 3:
      return XarChecksumAlgorithm::Sha256;
    case 4:
      return XarChecksumAlgorithm::Sha512;
    default:
      return std::nullopt;
  }
}

std::optional<XarChecksumAlgorithm> xarChecksumAlgorithmFromStyle(const std::string& style) {
  std::string name;
  for (char c : style)
    if (c != '-') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "sha1") return XarChecksumAlgorithm::Sha1;
  if (name == "sha256") return XarChecksumAlgorithm::Sha256;
  if (name == "sha512") return XarChecksumAlgorithm::Sha512;
  return std::nullopt;
}

const EVP_MD* evpDigest(XarChecksumAlgorithm algorithm) {
  switch (algorithm) {
    case XarChecksumAlgorithm::Sha256:
      return EVP_sha256();
    case XarChecksumAlgorithm::Sha512:
      return EVP_sha512();
    case XarChecksumAlgorithm::Sha1:
      break;
  }
  // Sha1 breaks out of the switch to reach this return, so every case ends with a digest.
  return EVP_sha1();
}

}  // namespace hv
