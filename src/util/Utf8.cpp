#include "util/Utf8.h"

#include <cstddef>

namespace hv {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence that `lead` starts, or 0 when no valid sequence
// starts with it. Also gives the allowed range of the second byte, which is
// where overlong forms, surrogates and code points above U+10FFFF show.
std::size_t sequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead < 0xF0) return 3;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (lead < 0xF5) return 4;
  return 0;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char low = 0;
    unsigned char high = 0;
    const std::size_t length = sequenceLength(static_cast<unsigned char>(bytes[i]), low, high);
    if (length == 0 || bytes.size() - i < length) return false;
    if (length > 1) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      if (second < low || second > high) return false;
      for (std::size_t k = 2; k < length; ++k)
        if (!isContinuation(static_cast<unsigned char>(bytes[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace hv
