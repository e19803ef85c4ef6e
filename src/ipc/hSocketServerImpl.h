// hSocketServerImpl: the agent's end of the Unix-domain socket in Outlook's
// container. It listens on a thread of its own, serves one plug-in
// connection at a time, forwards every complete JSON message it reads to
// hIPCWrapper, and writes the agent's replies back with send().
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace hv {

class hSocketServerImpl {
 public:
  // Both descriptors 0.
  hSocketServerImpl();
  // Runs end().
  ~hSocketServerImpl();
  hSocketServerImpl(const hSocketServerImpl&) = delete;
  hSocketServerImpl& operator=(const hSocketServerImpl&) = delete;

  // The shared instance, created on first use (main thread). The slot holds
  // it until releaseSharedInstance().
  static std::shared_ptr<hSocketServerImpl> shareInstance();
  // Empties the slot; the server lives on while a holder (its thread) keeps
  // it.
  static void releaseSharedInstance();

  // $HOME/Library/Containers/com.microsoft.Outlook/Data/s.hop
  std::string getSocketPath() const;

  // Runs the server on the calling thread: set-up, then accept and read,
  // connection after connection. Returns only when the server stops, always
  // with NO.
  bool start();

  // Writes `text` whole to the connected plug-in. NO when no plug-in is
  // connected or the text is absent or empty; YES once handed to the write.
  // Main thread; never signals the process.
  bool send(const std::optional<std::string>& text);

  // Closes the listening socket; YES when the close succeeded.
  bool end();

  int listeningDescriptor() const;
  int clientDescriptor() const;

 private:
  int _fd = 0;
  int _cl = 0;
  mutable std::mutex mutex_;
};

}  // namespace hv
