// Bounded copy and length: memcpy_s and strnlen_s check their arguments
// against fixed limits before touching memory; hvSafeHelper offers both as
// class operations. Neither keeps state; any thread may call them.
#pragma once

#include <cstdint>

namespace hv::safe {

// Result codes of memcpy_s.
inline constexpr std::int32_t kCopied = 0;
inline constexpr std::int32_t kNullPointer = 400;
inline constexpr std::int32_t kZeroSize = 402;
inline constexpr std::int32_t kSizeAboveLimit = 403;
inline constexpr std::int32_t kOverlap = 404;
inline constexpr std::int32_t kCountAboveSize = 406;

// The largest destination size memcpy_s accepts (100 MiB).
inline constexpr std::uint64_t kMemoryLimit = 104'857'600;
// The largest bound strnlen_s accepts.
inline constexpr std::uint64_t kStringLimit = 65'536;

// Copies `count` bytes from `src` to `dest` after the checks, in this order:
// null pointers (400), zero sizes (402), size limit (403), count above size
// (406), overlapping ranges (404). On failure `dest` is untouched.
std::int32_t memcpy_s(void* dest, std::uint64_t destsz, const void* src, std::uint64_t count);

// The number of bytes before the first NUL of `str`, at most `strsz`; 0 for a
// null string or a bound above kStringLimit. Reads at most `strsz` bytes.
std::uint64_t strnlen_s(const char* str, std::uint64_t strsz);

}  // namespace hv::safe

namespace hv {

class hvSafeHelper {
 public:
  // memcpy_s's code, widened with its sign.
  static std::int64_t hv_memcpy_s(void* dest, std::uint64_t destsz, const void* src,
                                  std::uint64_t count);
  // strnlen_s's count.
  static std::uint64_t hv_strnlen_s(const char* str, std::uint64_t strsz);
};

}  // namespace hv
