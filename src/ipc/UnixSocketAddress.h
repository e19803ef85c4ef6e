// UnixSocketAddress: the address of the plug-in's Unix-domain socket file, as
// the agent's server binds it and the plug-in's client connects to it.
//
// A path is taken when it is at most 103 UTF-16 code units long (the longest
// socket path the plug-in's side accepts). At most its first 104 bytes go
// into the address, up to a NUL byte, so a path whose UTF-8 form is longer
// (accented letters take two bytes and one unit) is cut there; the address
// names the cut path, and always ends in a NUL.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace hv {

class UnixSocketAddress {
 public:
  // The longest path taken, in UTF-16 code units.
  static constexpr std::size_t kMaxPathCharacters = 103;
  // The most bytes of the path that go into the address.
  static constexpr std::size_t kMaxPathBytes = 104;

  // The address for `path`; nullopt when the path is longer than
  // kMaxPathCharacters or empty (or starts with a NUL byte). Pure; does not
  // block; any thread.
  static std::optional<UnixSocketAddress> forPath(std::string_view path);

  // The address and its length (the family and the path's bytes, without a
  // NUL), for bind() and connect(). Any thread.
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t length() const { return length_; }

  // The path the address names, as a NUL-terminated file name: the path
  // given, cut to at most kMaxPathBytes bytes. Any thread.
  const char* path() const { return address_.sun_path; }

 private:
  UnixSocketAddress() = default;

  sockaddr_un address_{};
  socklen_t length_ = 0;
};

}  // namespace hv
