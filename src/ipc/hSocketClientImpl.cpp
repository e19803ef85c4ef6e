#include "ipc/hSocketClientImpl.h"

#include <string.h>

#include <cstdint>

#include "base/ThreadChecker.h"
#include "base/Threads.h"
#include "ipc/ChannelNames.h"
#include "ipc/ClientSocket.h"
#include "ipc/JsonMessageSplitter.h"
#include "ipc/UnixSocketAddress.h"
#include "platform/Platform.h"
#include "platform/SystemPaths.h"
#include "util/ActionCode.h"
#include "util/hStringUtils.h"

namespace hv {

namespace {

// The action code that a received "actionId" names: text is read as a
// decimal number (actionCodeOfText), a number counts as its integer part, and
// anything else counts as 0.
std::int64_t actionCodeOf(const Value& actionId) {
  if (const std::string* text = actionId.asString()) return actionCodeOfText(*text);
  if (const std::int64_t* integer = actionId.asInteger()) return *integer;
  if (const double* real = actionId.asReal()) return actionCodeOfNumber(*real);
  return 0;
}

}  // namespace

std::shared_ptr<hSocketClientImpl> hSocketClientImpl::init() {
  return std::shared_ptr<hSocketClientImpl>(new hSocketClientImpl());
}

std::shared_ptr<hSocketClientImpl> hSocketClientImpl::shareInstance() {
  static const std::shared_ptr<hSocketClientImpl> instance = init();
  return instance;
}

void hSocketClientImpl::setSocketPath(std::string path) {
  MutexLock lock(mutex_);
  socketPath_ = std::move(path);
}

bool hSocketClientImpl::isConnected() {
  MutexLock lock(mutex_);
  return reading_;
}

std::string hSocketClientImpl::socketPath() {
  {
    MutexLock lock(mutex_);
    if (!socketPath_.empty()) return socketPath_;
  }
  return currentPlatform().paths.home() + "/" + kAgentSocketFileName;
}

void hSocketClientImpl::disconnect() {
  MutexLock lock(mutex_);
  if (!_fd) return;
  _fd->shutDown();
  _fd.reset();
  reading_ = false;
  stateChanged_.notifyAll();
}

void hSocketClientImpl::connect() {
  const std::shared_ptr<ClientSocket> socket = claimConnection();
  if (!socket) return;
  const std::optional<UnixSocketAddress> address = UnixSocketAddress::forPath(socketPath());
  if (address && socket->connectTo(*address) && socket->isPeerOwnUser() && startReading(socket))
    readUntilEnd(socket);
  endConnection(socket);
}

void hSocketClientImpl::startConnecting() {
  {
    MutexLock lock(mutex_);
    if (_fd || attemptQueued_) return;
    attemptQueued_ = true;
  }
  if (detachNewThread([self = shared_from_this()] { self->connect(); })) return;
  MutexLock lock(mutex_);
  attemptQueued_ = false;
  stateChanged_.notifyAll();
}

bool hSocketClientImpl::send(const std::optional<std::string>& text) {
  std::shared_ptr<ClientSocket> socket;
  {
    MutexLock lock(mutex_);
    socket = _fd;
  }
  if (!socket) {
    startConnecting();
    return false;
  }
  if (!text || text->empty() || text->size() > kMaxSocketMessageBytes) return false;
  MutexLock writing(writeMutex_);
  return socket->writeAll(text->data(), text->size());
}

void hSocketClientImpl::handleSocketGetRequestDone_OLPlugin(
    const std::optional<std::string>& text) {
  HV_CHECK_MAIN_THREAD();
  if (!text || text->empty()) return;
  const std::optional<Value> message = hStringUtils::toArrayOrNSDictionary(text);
  if (!message || !message->isDictionary()) return;
  const Value* actionId = message->find(kActionIdKey);
  const Value* content = message->find(kContentKey);
  if (actionId == nullptr || content == nullptr) return;
  const char* name = actionCodeOf(*actionId) == kActionVersionReply ? kSocketAgentReplyLocal
                                                                    : kSocketClientReplyLocal;
  currentPlatform().localCenter->postNotification(
      name, Value(Dictionary{{kActionIdKey, *actionId}, {kContentKey, *content}}));
}

bool hSocketClientImpl::waitUntilConnected(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mutex_);
  while (!reading_ && !idleLocked() && stateChanged_.waitUntil(mutex_, deadline)) {
  }
  return reading_;
}

bool hSocketClientImpl::waitUntilIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mutex_);
  while (!idleLocked() && stateChanged_.waitUntil(mutex_, deadline)) {
  }
  return idleLocked();
}

bool hSocketClientImpl::idleLocked() const { return !attemptQueued_ && activeConnections_ == 0; }

// Takes the one attempt: answers the new, unconnected socket now held in
// _fd, or nullptr when a connection exists already or no socket was given.
std::shared_ptr<ClientSocket> hSocketClientImpl::claimConnection() {
  MutexLock lock(mutex_);
  attemptQueued_ = false;
  stateChanged_.notifyAll();
  if (_fd) return nullptr;
  _fd = ClientSocket::create();
  if (_fd) ++activeConnections_;
  return _fd;
}

// Marks the connection as read, unless disconnect() gave it up meanwhile.
bool hSocketClientImpl::startReading(const std::shared_ptr<ClientSocket>& socket) {
  MutexLock lock(mutex_);
  if (_fd != socket) return false;
  reading_ = true;
  stateChanged_.notifyAll();
  return true;
}

bool hSocketClientImpl::isCurrent(const std::shared_ptr<ClientSocket>& socket) {
  MutexLock lock(mutex_);
  return _fd == socket;
}

// Forgets the connection if it is still the current one. The descriptor is
// closed when the last holder of `socket` lets go.
void hSocketClientImpl::endConnection(const std::shared_ptr<ClientSocket>& socket) {
  MutexLock lock(mutex_);
  if (_fd == socket) {
    _fd.reset();
    reading_ = false;
  }
  --activeConnections_;
  stateChanged_.notifyAll();
}

// Reads until the connection ends or is given up, handing every complete
// JSON text over as it arrives; a partly received text is dropped at the end.
void hSocketClientImpl::readUntilEnd(const std::shared_ptr<ClientSocket>& socket) {
  JsonMessageSplitter splitter(kMaxSocketMessageBytes);
  char buffer[kReadBufferSize];
  for (;;) {
    const ssize_t count = socket->readSome(buffer, kReadBufferSize - 1);
    if (count < 1 || !isCurrent(socket)) break;
    for (std::string& message : splitter.feed(std::string_view(buffer, count)))
      handOver(std::move(message));
    explicit_bzero(buffer, sizeof buffer);
  }
  explicit_bzero(buffer, sizeof buffer);
}

void hSocketClientImpl::handOver(std::string message) {
  currentPlatform().runLoop->performOnMainThread(
      [self = shared_from_this(), message = std::move(message)] {
        self->handleSocketGetRequestDone_OLPlugin(message);
      });
}

}  // namespace hv
