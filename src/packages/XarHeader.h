// XarHeader: the fixed header at the start of a xar archive.
//
// 28 bytes, big-endian: the magic "xar!", the header's size (16 bits), the
// format version (16 bits), the compressed and the uncompressed length of the
// table of contents (64 bits each) and the number of the checksum algorithm
// (32 bits). The compressed table of contents follows the header at
// `headerSize`; the heap follows the table of contents.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Expected.h"

namespace hv {

struct XarHeader {
  static constexpr std::size_t kSize = 28;

  std::uint16_t headerSize = 0;
  std::uint16_t version = 0;
  std::uint64_t tocLengthCompressed = 0;
  std::uint64_t tocLengthUncompressed = 0;
  std::uint32_t checksumAlgorithm = 0;

  // The header in the first kSize bytes of `bytes`. Does not block, any
  // thread. Fails when fewer bytes are given, the magic differs, the header
  // size is below kSize or the version is not 1.
  static Expected<XarHeader> parse(const std::uint8_t* bytes, std::size_t length);
};

}  // namespace hv
