// ClientSocket: the plug-in's end of one Unix-domain stream connection to the
// agent.
//
// The descriptor is closed when the object ends. Its users (the client's
// slot, the reader, a send() that is writing) share it through
// std::shared_ptr, so the descriptor stays open, and its number taken, while
// any of them still uses it; nobody ever touches a number that was given up.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "base/ScopedFd.h"

namespace hv {

class UnixSocketAddress;

class ClientSocket {
 public:
  // A new, unconnected stream socket (close-on-exec); nullptr when the system
  // gives none. Any thread; does not block.
  static std::shared_ptr<ClientSocket> create();

  explicit ClientSocket(int descriptor) : descriptor_(descriptor) {}
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  int descriptor() const { return descriptor_.get(); }

  // Connects to `address`. Blocks while the server's backlog is full.
  // Answers NO on failure. Any thread.
  bool connectTo(const UnixSocketAddress& address);

  // Whether the connected peer runs as the same user as this process. NO
  // when it cannot be told. Any thread; does not block.
  bool isPeerOwnUser() const;

  // Reads at most `size` bytes into `buffer`, retrying when a signal
  // interrupts. Blocks until bytes arrive, the peer closes (0) or shutDown()
  // runs (0). Answers the count, 0 at the end, -1 on failure. Any thread.
  ssize_t readSome(char* buffer, std::size_t size);

  // Writes all `count` bytes, continuing after partial writes. Never raises
  // SIGPIPE: a vanished peer is a failure. Blocks while the peer does not
  // read. Answers NO when any write fails. Any thread.
  bool writeAll(const char* bytes, std::size_t count);

  // Shuts both directions down, so that a blocked readSome() or writeAll()
  // returns at once. Does not close the descriptor. Any thread.
  void shutDown();

 private:
  const ScopedFd descriptor_;
};

}  // namespace hv
