// hSocketClientImpl: the plug-in's end of the Unix-domain socket to the agent.
//
// It connects from inside Outlook's container (home folder + "/s.hop"), reads
// on a thread of its own, reassembles the byte stream into complete JSON
// texts and hands each one to the main thread, which announces it as a local
// notification. send() writes the plug-in's envelopes to the agent.
//
// Threads: connect() runs on a reader thread; send(), disconnect() and the
// waits may be called from any thread; the hand-overs run on the main thread.
// One mutex guards the connection state, so that however many threads call
// send() at most one connection attempt and one reader exist at a time, and
// no thread ever uses a descriptor that another has given up.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/ConditionVariable.h"

namespace hv {

class ClientSocket;

class hSocketClientImpl : public std::enable_shared_from_this<hSocketClientImpl> {
 public:
  // The read buffer's size; each read asks for one byte less.
  static constexpr std::size_t kReadBufferSize = 8'192;

  // A new client, not connected. Its threads hold it, so it lives at least
  // as long as they run. Any thread.
  static std::shared_ptr<hSocketClientImpl> init();

  // The process-wide client, created on first use and never released. Any
  // thread.
  static std::shared_ptr<hSocketClientImpl> shareInstance();

  // Does not close a connection: while one exists its reader holds the client.
  ~hSocketClientImpl() = default;
  hSocketClientImpl(const hSocketClientImpl&) = delete;
  hSocketClientImpl& operator=(const hSocketClientImpl&) = delete;

  // Where the next connection attempt goes: `path`, or, when it is empty,
  // the socket under the home folder (the default). Any thread; does not
  // block.
  void setSocketPath(std::string path);

  // Whether a connection is up and being read. Any thread; does not block.
  bool isConnected();

  // Gives the connection up: shuts it down, which wakes the reader, and
  // forgets it; the reader closes the descriptor when it ends. Does nothing
  // when not connected. Any thread; does not block.
  void disconnect();

  // Connects to the socket (see setSocketPath), then reads and hands over
  // messages until the connection ends, all on the calling thread. A server
  // that runs as another user is hung up on. Returns at once when a
  // connection exists or is being made. Blocks for the whole
  // connection; meant for a thread of its own. Failures leave the client not
  // connected and are not reported.
  void connect();

  // Starts connect() on a new detached thread, unless a connection exists or
  // an attempt is already on its way. Any thread; does not block.
  void startConnecting();

  // Writes `text` (UTF-8, at most kMaxSocketMessageBytes bytes) whole to the
  // agent. When not connected, starts an attempt and answers NO: the text is
  // neither sent nor kept. Answers NO too for an absent, empty or oversized
  // text and when the write fails (a peer that is gone never signals the
  // process). Blocks while the agent does not read. Any thread.
  bool send(const std::optional<std::string>& text);

  // Announces one received message on the local centre: the agent's own
  // replies (action code 200) as "NotiHandleSocket_GetRequestDone_OLPluginAgent",
  // every other as "NotiHandleSocket_GetRequestDone_OLPlugin", with a user
  // info of exactly "actionId" and "content". A message that is absent, not
  // a JSON object, or lacks either member is dropped. Main thread.
  void handleSocketGetRequestDone_OLPlugin(const std::optional<std::string>& text);

  // Waits until a connection is up and being read, until no attempt to make
  // one is left (it failed, or none was started), or until `timeout` has
  // passed. Answers whether a connection is up. Blocks; any thread (the
  // reader never waits for the main thread).
  bool waitUntilConnected(std::chrono::milliseconds timeout);

  // Waits until no attempt is queued and no connection or reader is left,
  // or `timeout` has passed. Answers whether the client is idle. Blocks; any
  // thread.
  bool waitUntilIdle(std::chrono::milliseconds timeout);

 private:
  hSocketClientImpl() = default;

  std::shared_ptr<ClientSocket> claimConnection();
  bool startReading(const std::shared_ptr<ClientSocket>& socket);
  void readUntilEnd(const std::shared_ptr<ClientSocket>& socket);
  bool isCurrent(const std::shared_ptr<ClientSocket>& socket);
  void endConnection(const std::shared_ptr<ClientSocket>& socket);
  void handOver(std::string message);
  std::string socketPath();
  // No attempt queued and no connect() running.
  bool idleLocked() const HV_REQUIRES(mutex_);

  Mutex mutex_;
  ConditionVariable stateChanged_;
  // The connection, from its socket's creation until it ends or is given
  // up; empty means not connected.
  std::shared_ptr<ClientSocket> _fd HV_GUARDED_BY(mutex_);
  // Whether _fd is connected and its reader reads.
  bool reading_ HV_GUARDED_BY(mutex_) = false;
  // A thread started by startConnecting() has not yet claimed the attempt.
  bool attemptQueued_ HV_GUARDED_BY(mutex_) = false;
  // connect() runs that claimed an attempt and have not yet ended.
  int activeConnections_ HV_GUARDED_BY(mutex_) = 0;
  // The socket that setSocketPath() named; empty for the default.
  std::string socketPath_ HV_GUARDED_BY(mutex_);
  // Held by send() while it writes, so that messages never interleave. Kept
  // apart from mutex_: a write may block, and disconnect() must not.
  Mutex writeMutex_;
};

}  // namespace hv
