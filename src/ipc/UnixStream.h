// UnixStream: what both ends of the plug-in's Unix-domain stream socket do
// alike on a connected descriptor: tell whether the peer runs as the own
// user, and write without ever raising SIGPIPE.
//
// Neither operation owns or closes the descriptor.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace hv {

class UnixStream {
 public:
  // Whether the peer connected on `descriptor` runs as the same user as this
  // process. NO when it cannot be told (not a connected Unix-domain socket).
  // Does not block; any thread.
  static bool isPeerOwnUser(int descriptor);

  // Writes as much of `bytes` as the socket takes now: it retries when a
  // signal interrupts and goes on after partial writes, and stops early only
  // when a non-blocking socket is full (EAGAIN). Answers the count written,
  // which is all of `bytes` unless the socket filled; nullopt when a write
  // fails, for instance because the peer has gone (no SIGPIPE is raised; the
  // count written before is then of no use). Blocks only when the descriptor
  // does: on a blocking one, until all is written or the write fails. Any
  // thread that may write to the descriptor.
  static std::optional<std::size_t> writeAvailable(int descriptor, std::string_view bytes);
};

}  // namespace hv
