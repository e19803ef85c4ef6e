/*
 * forPath() checks the path's UTF-16 length, then copies its bytes, up to a NUL or kMaxPathBytes,
 * into a zeroed sockaddr_un.
 */
#include "ipc/UnixSocketAddress.h"

#include <algorithm>
#include <cstdint>

#include "base/UnicodeText.h"
#include "util/hvSafeHelper.h"

namespace hv {

// The field holds the longest path and a NUL after it.
static_assert(sizeof(sockaddr_un::sun_path) > UnixSocketAddress::kMaxPathBytes);

std::optional<UnixSocketAddress> UnixSocketAddress::forPath(std::string_view path) {
  if (UnicodeText::utf16Length(path) > kMaxPathCharacters) return std::nullopt;
  UnixSocketAddress result;
  result.address_.sun_family = AF_UNIX;
  const std::uint64_t bytes =
      hvSafeHelper::hv_strnlen_s(path.data(), std::min(path.size(), kMaxPathBytes));
  if (bytes == 0) return std::nullopt;
  if (hvSafeHelper::hv_memcpy_s(result.address_.sun_path, bytes, path.data(), bytes) != 0)
    return std::nullopt;
  // Example: the 11-byte path "/tmp/a.sock" gives the sun_path offset plus 11. The zeroed field
  // supplies the NUL after it.
  result.length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes);
  return result;
}

}  // namespace hv
