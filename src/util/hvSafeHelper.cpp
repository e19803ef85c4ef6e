#include "util/hvSafeHelper.h"

#include <cstring>

namespace hv::safe {

namespace {

// Whether [dest, dest + count) and [src, src + count) share a byte, the
// addresses compared as unsigned numbers. Equal starts always overlap.
bool overlaps(const void* dest, const void* src, std::uint64_t count) {
  const auto d = reinterpret_cast<std::uintptr_t>(dest);
  const auto s = reinterpret_cast<std::uintptr_t>(src);
  if (d < s) return s - d < count;
  if (d > s) return d - s < count;
  return true;
}

}  // namespace

std::int32_t memcpy_s(void* dest, std::uint64_t destsz, const void* src, std::uint64_t count) {
  if (dest == nullptr || src == nullptr) return kNullPointer;
  if (destsz == 0 || count == 0) return kZeroSize;
  if (destsz > kMemoryLimit) return kSizeAboveLimit;
  if (count > destsz) return kCountAboveSize;
  if (overlaps(dest, src, count)) return kOverlap;
  std::memcpy(dest, src, static_cast<std::size_t>(count));
  return kCopied;
}

std::uint64_t strnlen_s(const char* str, std::uint64_t strsz) {
  if (strsz > kStringLimit || str == nullptr) return 0;
  std::uint64_t length = 0;
  while (length < strsz && str[length] != '\0') ++length;
  return length;
}

}  // namespace hv::safe

namespace hv {

std::int64_t hvSafeHelper::hv_memcpy_s(void* dest, std::uint64_t destsz, const void* src,
                                       std::uint64_t count) {
  return safe::memcpy_s(dest, destsz, src, count);
}

std::uint64_t hvSafeHelper::hv_strnlen_s(const char* str, std::uint64_t strsz) {
  return safe::strnlen_s(str, strsz);
}

}  // namespace hv
