// hSocketServerImpl: the agent's end of the Unix-domain socket in Outlook's
// container. It listens on a thread of its own, serves one plug-in
// connection at a time, forwards every complete JSON message it reads to
// hIPCWrapper, and writes the agent's replies back to the plug-in.
//
// Only connections from the agent's own user are served; the socket file is
// made readable and writable by that user alone (the mode is given to the
// socket itself: the process's umask is never touched).
//
// Threads and what they share:
// - The server thread runs start(). It alone opens, reads, writes and closes
//   the descriptors, and it waits for all of them in one poll(): the
//   listening socket or the client connection, and the read end of a wake-up
//   pipe. Every descriptor is non-blocking, so the thread never waits on a
//   peer anywhere else.
// - Any other thread (the agent's main thread) calls send(), which only puts
//   the reply into the connection's outgoing queue and wakes the server
//   thread through the pipe; and stop(), which wakes it to end. Neither ever
//   waits on a peer's socket.
// - mutex_ guards the descriptors' numbers, the outgoing queue and the
//   connection's state. It is never held across a poll, a read, an accept or
//   a write: the server thread writes from the queue's front text outside the
//   lock, which is safe because only it consumes and clears the queue.
//
// Slow and stalled plug-ins: replies wait in the queue, in order, while the
// plug-in does not read; nothing is lost while the queue holds at most
// Limits::maxQueuedBytes. A reply that would make it hold more, or a plug-in
// that reads nothing for Limits::stallTimeout while replies wait, has its
// connection closed (one line on standard error says so) and the server
// accepts the next one. The stall is timed on the monotonic clock, so that
// setting the wall clock never drops a plug-in; tests give shorter limits.
//
// The server never ends by itself while the agent runs. While Outlook's
// container folder does not exist it waits for the folder to be made (the
// platform's FolderWatch; it never makes the folder itself) and binds as
// soon as it is there. When making the socket or accepting fails for a
// cause of the system (out of descriptors, memory or buffers, a protocol
// error) it pauses and tries again, 100 ms growing to 5 s, and serves again
// as soon as the cause has gone (SocketServerRecovery: the pauses, and one
// line on standard error per kind of failure). A failure that concerns one
// connection (a read error, a peer that gave up) ends that connection only.
// Only a socket path longer than 103 characters, or a wake-up pipe that
// could not be made, keeps it from running at all (said on standard error).
//
// The server reports to the agent's status (agentStatus()) from the thread
// where things happen: its state (serving, waiting for the container,
// retrying and why, off) on the server thread; the plug-in's connection and
// its end on the server thread, with the replies that were still unwritten;
// each reply written whole; and the texts it drops, on the thread that drops
// them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "base/Pipe.h"
#include "ipc/OutgoingQueue.h"
#include "platform/AgentStatus.h"

namespace hv {

class JsonMessageSplitter;
class SocketServerRecovery;
class UnixSocketAddress;

class hSocketServerImpl {
 public:
  struct Limits {
    // The most bytes of replies held for one connection: 16 MiB, room for
    // 25 replies of the largest size.
    std::size_t maxQueuedBytes = 16 << 20;
    // How long a connection may read nothing while replies wait for it.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(15);
  };

  // Both descriptors 0; the default limits. The wake-up pipe is made here;
  // without it start() answers NO at once.
  hSocketServerImpl();
  // The same with other limits (tests).
  explicit hSocketServerImpl(Limits limits);
  // Runs end() and closes a client connection and the wake-up pipe still
  // open. Runs on the last holder's thread, after start() has returned.
  ~hSocketServerImpl();
  hSocketServerImpl(const hSocketServerImpl&) = delete;
  hSocketServerImpl& operator=(const hSocketServerImpl&) = delete;

  // The shared instance, created on first use. Main thread (the slot is not
  // locked); does not block. The slot holds it until releaseSharedInstance().
  static std::shared_ptr<hSocketServerImpl> shareInstance();
  // Empties the slot; the server lives on while a holder (its thread) keeps
  // it. Main thread; does not block.
  static void releaseSharedInstance();

  // $HOME/Library/Containers/com.microsoft.Outlook/Data/s.hop. Any thread.
  std::string getSocketPath() const;

  // Runs the server on the calling thread: waits for Outlook's container
  // folder, sets up, then accepts, reads and writes, connection after
  // connection, pausing and trying again after failures (see above).
  // Blocks until stop(), or at once when the socket path is too long or the
  // wake-up pipe is missing; always answers NO. The connection open at that
  // moment is closed and its unsent replies dropped. Call it once, on a
  // thread of its own, with a platform installed (its clock and folder
  // watch).
  bool start();

  // Queues `text` for the connected plug-in; the server thread writes it
  // after the replies queued before it. YES when it was queued: accepted for
  // delivery in order, not yet written. NO when no plug-in is connected, the
  // text is absent or empty, it is longer than kMaxSocketMessageBytes (the
  // most the plug-in's side takes; one line on standard error says so), or
  // the connection is being dropped; and NO when queuing it would pass
  // Limits::maxQueuedBytes, which drops the connection. A refused text
  // (other than an absent or empty one) is counted as dropped, by reason, in
  // the agent's status. Never blocks beyond the lock; any thread (the
  // agent's main thread).
  bool send(const std::optional<std::string>& text);

  // Closes the listening socket and forgets it; YES when the close
  // succeeded, NO when there was none. For after start() has returned (the
  // destructor runs it). Does not block.
  bool end();

  // Makes a running start() return, or one not yet running return at once,
  // and removes the socket file the server made (when the file at the path
  // is still that one), so that a clean exit leaves no socket behind. Any
  // thread; does not block beyond the lock and the unlink.
  void stop();

  // The descriptors: above 0 while open, 0 for none, -1 after a failed
  // accept. Any thread.
  int listeningDescriptor() const;
  int clientDescriptor() const;

 private:
  using SteadyClock = std::chrono::steady_clock;
  // How serving a connection ended.
  enum class Outcome { NextConnection, StopServer };
  // A step of the system that failed, and its error number (0: it did not
  // fail, the server is stopping).
  struct Failure {
    std::string step;
    int error = 0;
  };
  // What waiting for a connection gave: a client, a failure, or neither
  // (stop()).
  struct Accepted {
    int client = -1;
    std::optional<Failure> failure;
    // The listening socket itself is broken and must be made again.
    bool listenerBroken = false;
  };
  // The socket file made by bind(), to remove it at stop().
  struct FileIdentity {
    dev_t device;
    ino_t inode;
  };

  // Waits for Outlook's container folder, or makes the listening socket;
  // YES when it listens. NO after waiting, pausing after a failure, or a
  // stop(): the caller looks again.
  bool setUp(const UnixSocketAddress& address, SocketServerRecovery& recovery);
  // Waits until `folder` exists, stop() or watching fails (then pauses).
  void waitForContainer(const std::string& folder, SocketServerRecovery& recovery);
  // Creates, binds and listens; the failure, or none (the socket stays in
  // _fd either way).
  std::optional<Failure> listenAt(const UnixSocketAddress& address);
  // Accepts and serves connection after connection; returns on stop(), or
  // when the listening socket broke (closed, to be made again).
  void serveConnections(SocketServerRecovery& recovery);
  // Waits for and accepts the next connection of the agent's own user,
  // closing others unread, and passing over failures that concern one
  // connection only.
  Accepted acceptClient();
  // Records a failed accept (_cl -1) and answers it.
  Accepted failedAccept(Failure failure, bool listenerBroken);
  // Closes and forgets the listening socket.
  void closeListening();
  // Waits `duration`, or less when stop() comes. Server thread.
  void pause(std::chrono::milliseconds duration);
  bool isStopping() const;
  // The folder the socket is made in: Outlook's container's Data folder.
  std::string containerFolder() const;
  // Reads and forwards `client`'s messages and writes its queued replies
  // until it goes, is dropped, or the server must stop.
  Outcome serve(int client);
  // One read from `client`, its complete messages forwarded.
  std::optional<Outcome> readFrom(int client, JsonMessageSplitter& splitter);
  // Writes queued replies to `client` until it takes no more or none is
  // left; NO when the peer has gone.
  bool writeTo(int client);
  // Why the connection must be dropped now, or none.
  std::optional<std::string> dropReason(SteadyClock::time_point now) HV_REQUIRES(mutex_);
  // Closes and forgets the client connection; drops its unsent replies
  // (counted as dropped).
  void closeClient(int client);
  // Queues `reply` under the lock; why it was refused, or none when queued.
  std::optional<AgentStatus::DropReason> enqueue(std::string reply);
  // Wakes the server thread's poll(). Any thread; never blocks.
  void wake();
  // Empties the wake-up pipe. Server thread.
  void drainWakeups();

  const Limits limits_;
  // The wake-up pipe: the server thread polls its read end, others write.
  Pipe wakeups_;

  // The listening socket and the plug-in's connection, each closed where it
  // is cleared (end(), closeListening(), closeClient()). Plain numbers
  // rather than ScopedFd: 0 means none and -1 a failed socket() or accept(),
  // as listeningDescriptor() and clientDescriptor() report them.
  int _fd HV_GUARDED_BY(mutex_) = 0;
  int _cl HV_GUARDED_BY(mutex_) = 0;
  bool stopping_ HV_GUARDED_BY(mutex_) = false;
  // While listening: the socket file it made.
  std::optional<FileIdentity> boundFile_ HV_GUARDED_BY(mutex_);
  // The replies for _cl, and when it last made progress on them (read some,
  // or the queue filled after being empty).
  OutgoingQueue queue_ HV_GUARDED_BY(mutex_);
  SteadyClock::time_point lastProgress_ HV_GUARDED_BY(mutex_);
  // A reply would have passed the bound: _cl is to be dropped.
  bool overBound_ HV_GUARDED_BY(mutex_) = false;
  // Guards everything above but limits_ and wakeups_ (fixed once made).
  mutable Mutex mutex_;
};

}  // namespace hv
