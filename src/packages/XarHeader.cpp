/*
 * Parses the 28-byte big-endian xar header into XarHeader, refusing a short buffer, a wrong magic,
 * a header size under 28 or a version other than 1.
 */
#include "packages/XarHeader.h"

#include <cstring>

namespace hv {

namespace {

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  // Each step shifts in one more byte, the most significant first: bytes 01 00 give 256. A count
  // of at most 8 keeps the value within 64 bits.
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

Expected<XarHeader> XarHeader::parse(const std::uint8_t* bytes, std::size_t length) {
  if (bytes == nullptr || length < kSize || std::memcmp(bytes, "xar!", 4) != 0)
    return Failure{"not a xar archive: a short or foreign header"};
  XarHeader header;
  header.headerSize = static_cast<std::uint16_t>(bigEndian(bytes + 4, 2));
  header.version = static_cast<std::uint16_t>(bigEndian(bytes + 6, 2));
  header.tocLengthCompressed = bigEndian(bytes + 8, 8);
  header.tocLengthUncompressed = bigEndian(bytes + 16, 8);
  header.checksumAlgorithm = static_cast<std::uint32_t>(bigEndian(bytes + 24, 4));
  // A headerSize above kSize is accepted; the table of contents then starts at headerSize, past
  // the extra bytes.
  if (header.headerSize < kSize || header.version != 1)
    return Failure{"a xar header of another size or version"};
  return header;
}

}  // namespace hv
