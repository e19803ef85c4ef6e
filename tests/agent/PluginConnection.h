// PluginConnection: the plug-in's end of the agent's socket, for tests that
// let the agent's socket server listen under the fake home folder.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/Value.h"
#include "ipc/hSocketServerImpl.h"
#include "util/hStringUtils.h"

namespace hv::test {

class PluginConnection {
 public:
  // Connects to `server` and waits (up to 5 s) until it has accepted.
  explicit PluginConnection(std::shared_ptr<hSocketServerImpl> server)
      : server_(std::move(server)) {
    using namespace std::chrono_literals;
    const std::string path = server_->getSocketPath();
    for (int i = 0; i < 500 && fd_ < 0; ++i) {
      fd_ = tryConnect(path);
      if (fd_ < 0) std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 500 && fd_ >= 0 && server_->clientDescriptor() <= 0; ++i)
      std::this_thread::sleep_for(10ms);
  }

  // Disconnects; the server's thread ends when the agent stops it.
  ~PluginConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  PluginConnection(const PluginConnection&) = delete;
  PluginConnection& operator=(const PluginConnection&) = delete;

  bool accepted() const { return fd_ >= 0 && server_->clientDescriptor() > 0; }

  // Writes `text` whole; NO when the connection fails.
  bool write(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads until the bytes form one JSON value (up to 5 s); none on timeout.
  std::optional<Value> readMessage() {
    std::string text;
    char buffer[4096];
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, 5000) > 0) {
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
      if (auto value = hStringUtils::toArrayOrNSDictionary(std::optional<std::string>(text)))
        return value;
    }
    return std::nullopt;
  }

 private:
  static int tryConnect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }

  std::shared_ptr<hSocketServerImpl> server_;
  int fd_ = -1;
};

}  // namespace hv::test
