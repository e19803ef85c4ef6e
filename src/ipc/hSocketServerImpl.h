// hSocketServerImpl: the agent's end of the Unix-domain socket in Outlook's
// container. It listens on a thread of its own, serves one plug-in
// connection at a time, forwards every complete JSON message it reads to
// hIPCWrapper, and writes the agent's replies back with send().
//
// Only connections from the agent's own user are served; the socket file is
// made readable and writable by that user alone. The server thread owns the
// descriptors: it alone opens and closes them. send() and stop() on other
// threads take them under the lock, and the server thread closes a client
// only once no write to it is under way, so a write never reaches a
// descriptor that has been closed or handed to another connection. No lock
// is held across a read or an accept.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace hv {

class hSocketServerImpl {
 public:
  // Both descriptors 0.
  hSocketServerImpl();
  // Runs end() and closes a client connection still open. Runs on the last
  // holder's thread, after start() has returned.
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

  // Runs the server on the calling thread: set-up, then accept and read,
  // connection after connection. Blocks until the server stops (a set-up
  // failure, a failed accept or read, or stop()); always answers NO. Call it
  // once, on a thread of its own.
  bool start();

  // Writes `text` whole to the connected plug-in, however long. NO when no
  // plug-in is connected, the text is absent or empty, or the write fails
  // (the plug-in has gone); YES once every byte has been written. Blocks
  // while the plug-in's end is full. Any thread (the agent's main thread);
  // never signals the process.
  bool send(const std::optional<std::string>& text);

  // Closes the listening socket and forgets it; YES when the close
  // succeeded, NO when there was none. For after start() has returned (the
  // destructor runs it). Does not block.
  bool end();

  // Makes a running start() return: shuts the listening socket and the
  // client connection down, without closing them. Any thread; does not
  // block beyond the lock.
  void stop();

  // The descriptors: above 0 while open, 0 for none, -1 after a failed
  // accept. Any thread.
  int listeningDescriptor() const;
  int clientDescriptor() const;

 private:
  // Creates, binds and listens; NO on failure (the socket stays in _fd).
  bool listenAt(const std::string& path);
  // Accepts the next connection of the agent's own user, closing others
  // unread; the new descriptor, or -1.
  int acceptClient();
  // Reads and forwards `client`'s messages until it closes or resets its end
  // (YES) or a read fails otherwise (NO).
  bool serve(int client);
  // Shuts down, closes and forgets the client connection, once no write to
  // it is under way.
  void closeClient(int client);

  int _fd = 0;
  int _cl = 0;
  bool stopping_ = false;
  // Whether send() is writing to _cl.
  bool writing_ = false;
  // Guards the fields above; never held across a read, an accept or a write.
  mutable std::mutex mutex_;
  std::condition_variable writeDone_;
  // Keeps one send() at a time, so that replies never interleave.
  std::mutex sendMutex_;
};

}  // namespace hv
