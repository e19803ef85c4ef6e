#include "ipc/hSocketServerImpl.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "ipc/ChannelNames.h"
#include "ipc/JsonMessageSplitter.h"
#include "ipc/hIPCWrapper.h"
#include "platform/Platform.h"
#include "util/Utf8.h"
#include "util/hvSafeHelper.h"

namespace hv {

namespace {

constexpr const char* kSocketSubpath = "Library/Containers/com.microsoft.Outlook/Data/s.hop";
// The longest socket path, in UTF-16 units, and the most bytes of it that
// the address takes.
constexpr std::size_t kMaxPathCharacters = 103;
constexpr std::size_t kPathFieldBytes = 104;
constexpr int kBacklog = 5;
// Each read asks for one byte less than the buffer holds.
constexpr std::size_t kReadBufferBytes = 8192;
// Leaves the socket file to its owner alone: read and write for the user.
constexpr mode_t kOwnerOnlyMask = 0177;

std::shared_ptr<hSocketServerImpl>& sharedSlot() {
  static std::shared_ptr<hSocketServerImpl> slot;
  return slot;
}

// The length of UTF-8 `text` in UTF-16 units: one per sequence, two for
// those beyond the basic plane.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

bool isOwnUser(int client) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

}  // namespace

hSocketServerImpl::hSocketServerImpl() = default;

hSocketServerImpl::~hSocketServerImpl() {
  end();
  if (_cl > 0) close(_cl);
}

std::shared_ptr<hSocketServerImpl> hSocketServerImpl::shareInstance() {
  std::shared_ptr<hSocketServerImpl>& slot = sharedSlot();
  if (!slot) slot = std::make_shared<hSocketServerImpl>();
  return slot;
}

void hSocketServerImpl::releaseSharedInstance() { sharedSlot().reset(); }

std::string hSocketServerImpl::getSocketPath() const {
  return currentPlatform().paths.home() + "/" + kSocketSubpath;
}

bool hSocketServerImpl::start() {
  const std::string path = getSocketPath();
  if (utf16Length(path) > kMaxPathCharacters) return false;
  if (!listenAt(path)) return false;
  for (;;) {
    const int client = acceptClient();
    if (client == -1) return false;
    if (!serve(client)) return false;
    closeClient(client);
  }
}

bool hSocketServerImpl::listenAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    std::lock_guard lock(mutex_);
    _fd = fd;
    if (fd < 0 || stopping_) return false;
  }

  sockaddr_un address;
  explicit_bzero(&address, sizeof address);
  address.sun_family = AF_UNIX;
  const std::uint64_t length = hvSafeHelper::hv_strnlen_s(path.c_str(), kPathFieldBytes);
  if (length == 0) return false;
  if (hvSafeHelper::hv_memcpy_s(address.sun_path, length, path.data(), length) != 0) return false;

  // A socket left by an earlier run; the field ends in a NUL, since it is
  // longer than the bytes copied.
  unlink(address.sun_path);
  const mode_t previousMask = umask(kOwnerOnlyMask);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  umask(previousMask);
  if (bound != 0 || listen(fd, kBacklog) != 0) return false;

  std::lock_guard lock(mutex_);
  return !stopping_;
}

int hSocketServerImpl::acceptClient() {
  for (;;) {
    sockaddr_un peer;
    socklen_t length = sizeof peer;
    const int client = accept4(_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (client == -1 && errno == EINTR) continue;
    if (client == -1) {
      std::lock_guard lock(mutex_);
      _cl = -1;
      return -1;
    }
    if (!isOwnUser(client)) {
      close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(client);
      return -1;
    }
    _cl = client;
    return client;
  }
}

bool hSocketServerImpl::serve(int client) {
  JsonMessageSplitter splitter(kMaxSocketMessageBytes);
  char buffer[kReadBufferBytes];
  explicit_bzero(buffer, sizeof buffer);
  for (;;) {
    const ssize_t count = read(client, buffer, sizeof buffer - 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      explicit_bzero(buffer, sizeof buffer);
      // A plug-in that closes before reading all of a reply resets the
      // connection instead of ending it; either way it has gone.
      return count == 0 || errno == ECONNRESET;
    }
    for (std::string& text : splitter.feed(std::string_view(buffer, count))) {
      const bool valid = isValidUTF8(text);
      hIPCWrapper::convertToClientIPCMessage(valid ? std::optional(std::move(text)) : std::nullopt);
    }
    explicit_bzero(buffer, sizeof buffer);
  }
}

void hSocketServerImpl::closeClient(int client) {
  // Ends a write still blocked on the connection; the close waits for it.
  shutdown(client, SHUT_RDWR);
  std::unique_lock lock(mutex_);
  writeDone_.wait(lock, [this] { return !writing_; });
  close(client);
  _cl = 0;
}

bool hSocketServerImpl::send(const std::optional<std::string>& text) {
  std::lock_guard sending(sendMutex_);
  int client = 0;
  {
    std::lock_guard lock(mutex_);
    if (_cl <= 0 || !text || text->empty()) return false;
    client = _cl;
    writing_ = true;
  }
  const char* bytes = text->data();
  std::size_t left = text->size();
  while (left > 0) {
    const ssize_t written = ::send(client, bytes, left, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) break;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
  }
  writeDone_.notify_all();
  return left == 0;
}

bool hSocketServerImpl::end() {
  std::lock_guard lock(mutex_);
  if (_fd <= 0) return false;
  // Forgotten even when the close fails (the descriptor is released
  // anyway), so that a later end() never closes a number reused since.
  const bool closed = close(_fd) == 0;
  _fd = 0;
  return closed;
}

void hSocketServerImpl::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  if (_fd > 0) shutdown(_fd, SHUT_RDWR);
  if (_cl > 0) shutdown(_cl, SHUT_RDWR);
}

int hSocketServerImpl::listeningDescriptor() const {
  std::lock_guard lock(mutex_);
  return _fd;
}

int hSocketServerImpl::clientDescriptor() const {
  std::lock_guard lock(mutex_);
  return _cl;
}

}  // namespace hv
