// ScriptedAgentServer: a listening Unix-domain socket that stands in for the
// agent in the socket client's tests. The test drives it from its own
// thread: accept, write, wait until the client has read, read messages, and
// close, each wait bounded by a timeout.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/JsonMessageSplitter.h"

namespace hv::test {

inline constexpr std::chrono::milliseconds kWait{5000};

class ScriptedAgentServer {
 public:
  // Binds to `path` (removing a file left there) and listens.
  explicit ScriptedAgentServer(const std::string& path);
  // Closes every connection and the listening socket, and removes the file.
  ~ScriptedAgentServer();
  ScriptedAgentServer(const ScriptedAgentServer&) = delete;
  ScriptedAgentServer& operator=(const ScriptedAgentServer&) = delete;

  bool ok() const { return listener_ >= 0; }

  // Accepts the next connection, waiting up to `timeout`; -1 when none came.
  int accept(std::chrono::milliseconds timeout = kWait);
  // Accepts every connection already waiting, without waiting; answers how
  // many there were.
  int acceptWaiting();

  // Writes `bytes` whole; NO on failure.
  bool write(int connection, std::string_view bytes);
  // Waits until the client has read every byte written on `connection`.
  bool waitUntilRead(int connection, std::chrono::milliseconds timeout = kWait);
  // The next complete JSON text the client wrote, or none after `timeout`
  // or at the end of the connection.
  std::optional<std::string> readMessage(int connection, std::chrono::milliseconds timeout = kWait);
  // Waits until the client has closed or shut down its end, discarding what
  // it still sends.
  bool waitForEnd(int connection, std::chrono::milliseconds timeout = kWait);
  void close(int connection);

 private:
  // Waits for `events` on `descriptor`; NO on timeout.
  static bool waitFor(int descriptor, short events, std::chrono::milliseconds timeout);

  // What came in on one connection.
  struct Incoming {
    JsonMessageSplitter splitter{1 << 20};
    std::deque<std::string> messages;
  };

  std::string path_;
  int listener_ = -1;
  std::map<int, std::unique_ptr<Incoming>> connections_;
};

}  // namespace hv::test
