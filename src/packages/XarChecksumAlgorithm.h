// XarChecksumAlgorithm: the digest that protects a xar archive's table of
// contents, as its header names it by number and the table of contents
// names it by style.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>

namespace hv {

enum class XarChecksumAlgorithm { Sha1, Sha256, Sha512 };

// The algorithm of the header's checksum number: 1 SHA-1, 3 SHA-256,
// 4 SHA-512. Answers nullopt for 0 (none), 2 (MD5) and unknown numbers: an
// archive without a strong checksum cannot carry a signature worth checking.
std::optional<XarChecksumAlgorithm> xarChecksumAlgorithmFromHeader(std::uint32_t number);

// The algorithm of a `<checksum style="...">` text ("sha1", "sha256",
// "sha512", any letter case; "sha-256" style spellings too); nullopt for
// anything else.
std::optional<XarChecksumAlgorithm> xarChecksumAlgorithmFromStyle(const std::string& style);

// OpenSSL's digest for the algorithm. Never null.
const EVP_MD* evpDigest(XarChecksumAlgorithm algorithm);

}  // namespace hv
