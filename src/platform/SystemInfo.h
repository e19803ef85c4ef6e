// SystemInfo: the running system's version.
#pragma once

#include <cstdint>

namespace hv {

using OSErr = std::int16_t;
using OSType = std::uint32_t;

inline constexpr OSErr noErr = 0;
inline constexpr OSErr gestaltUndefSelectorErr = -5551;

// Packs a four-character code with the first character in the most
// significant byte: fourCharCode("hvsa") == 0x68767361.
constexpr OSType fourCharCode(const char (&code)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

inline constexpr OSType gestaltSystemVersion = fourCharCode("sysv");

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // Whether the running system is at least major.minor.patch. NO when the
  // version cannot be told. Any thread.
  virtual bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) = 0;

  // Gestalt: for gestaltSystemVersion writes the packed version (10.14.6 is
  // 0x1096) into *response and answers noErr; an unknown selector or an
  // unknown version answers an error and leaves *response alone.
  virtual OSErr Gestalt(OSType selector, std::int32_t* response) = 0;
};

}  // namespace hv
