#include "ipc/hSocketServerImpl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ThreadChecker.h"
#include "base/UnicodeText.h"
#include "ipc/ChannelNames.h"
#include "ipc/JsonMessageSplitter.h"
#include "ipc/SocketServerRecovery.h"
#include "ipc/UnixSocketAddress.h"
#include "ipc/UnixStream.h"
#include "ipc/hIPCWrapper.h"
#include "platform/AgentStatus.h"
#include "platform/Platform.h"
#include "platform/SystemPaths.h"

namespace hv {

namespace {

constexpr int kBacklog = 5;
// Each read asks for one byte less than the buffer holds.
constexpr std::size_t kReadBufferBytes = 8192;
// Leaves the socket file to its owner alone: read and write for the user.
constexpr mode_t kOwnerOnlyMode = 0600;

std::shared_ptr<hSocketServerImpl>& sharedSlot() {
  static std::shared_ptr<hSocketServerImpl> slot;
  return slot;
}

// The milliseconds from `now` until `deadline`, rounded up, for poll():
// 0 once it has passed.
bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Accept failures that concern one connection or none, not the server:
// interrupted, nothing pending any more, or the peer gave up between the
// poll and the accept.
bool isTransientAcceptError(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED;
}

// The error pending on `fd` (SO_ERROR), or EINVAL when it holds none.
int pendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error == 0) return EINVAL;
  return error;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline,
                      std::chrono::steady_clock::time_point now) {
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

hSocketServerImpl::hSocketServerImpl() : hSocketServerImpl(Limits{}) {}

hSocketServerImpl::hSocketServerImpl(Limits limits)
    : limits_(limits),
      wakeups_(Pipe::make(O_CLOEXEC | O_NONBLOCK)),
      queue_(limits.maxQueuedBytes) {}

hSocketServerImpl::~hSocketServerImpl() { end(); }

std::shared_ptr<hSocketServerImpl> hSocketServerImpl::shareInstance() {
  HV_CHECK_MAIN_THREAD();
  std::shared_ptr<hSocketServerImpl>& slot = sharedSlot();
  if (!slot) slot = std::make_shared<hSocketServerImpl>();
  return slot;
}

void hSocketServerImpl::releaseSharedInstance() {
  HV_CHECK_MAIN_THREAD();
  sharedSlot().reset();
}

std::string hSocketServerImpl::getSocketPath() const {
  return currentPlatform().paths.outlookContainer() + "/" + kAgentSocketFileName;
}

bool hSocketServerImpl::start() {
  HV_CHECK_CALLED_ON(!isMainThread());
  SocketServerRecovery recovery(*currentPlatform().clock);
  if (!wakeups_.readEnd) {
    recovery.off("its wake-up pipe could not be made");
    return false;
  }
  const std::string path = getSocketPath();
  const std::optional<UnixSocketAddress> address = UnixSocketAddress::forPath(path);
  if (!address) {
    recovery.off("the socket path " + path + " is longer than 103 characters");
    return false;
  }
  while (!isStopping()) {
    if (setUp(*address, recovery)) serveConnections(recovery);
  }
  return false;
}

bool hSocketServerImpl::setUp(const UnixSocketAddress& address, SocketServerRecovery& recovery) {
  const std::string folder = containerFolder();
  if (!isFolder(folder)) {
    waitForContainer(folder, recovery);
    return false;
  }
  const std::optional<Failure> failure = listenAt(address);
  if (!failure) {
    recovery.serving();
    return true;
  }
  closeListening();
  // Stopped meanwhile, or the container went again: nothing to retry.
  if (failure->error == 0 || (failure->error == ENOENT && !isFolder(folder))) return false;
  pause(recovery.failed(failure->step, failure->error,
                        failure->step + " " + address.path() + ": " + strerror(failure->error)));
  return false;
}

void hSocketServerImpl::waitForContainer(const std::string& folder,
                                         SocketServerRecovery& recovery) {
  recovery.waitingForContainer();
  FolderWatch* watch = currentPlatform().folderWatch;
  const FolderWatch::Result result =
      watch != nullptr ? watch->waitForFolder(folder, wakeups_.readEnd.get())
                       : FolderWatch::Result{FolderWatch::Outcome::Failed, "no watch", ENOSYS};
  if (result.outcome == FolderWatch::Outcome::Woken) drainWakeups();
  if (result.outcome != FolderWatch::Outcome::Failed) return;
  pause(recovery.failed(
      "watch", result.errorNumber,
      "cannot watch for Outlook's container folder " + folder + ": " + result.error));
}

std::optional<hSocketServerImpl::Failure> hSocketServerImpl::listenAt(
    const UnixSocketAddress& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int socketError = errno;
  {
    MutexLock lock(mutex_);
    _fd = fd;
    if (stopping_) return Failure{"socket", 0};
  }
  if (fd < 0) return Failure{"socket", socketError};

  // A socket left by an earlier run.
  unlink(address.path());
  // bind() creates the file with the socket's own mode less the umask, so
  // the file is never open to more than its owner; the chmod() afterwards
  // gives back owner bits that an unusual umask took away.
  if (fchmod(fd, kOwnerOnlyMode) != 0) return Failure{"fchmod", errno};
  if (bind(fd, address.get(), address.length()) != 0) return Failure{"bind", errno};
  struct stat made {};
  const bool known = stat(address.path(), &made) == 0;
  if (chmod(address.path(), kOwnerOnlyMode) != 0) return Failure{"chmod", errno};
  if (listen(fd, kBacklog) != 0) return Failure{"listen", errno};

  MutexLock lock(mutex_);
  if (stopping_) {
    // stop() came before the file was known to it.
    unlink(address.path());
    return Failure{"listen", 0};
  }
  boundFile_ = known ? std::optional<FileIdentity>({made.st_dev, made.st_ino}) : std::nullopt;
  return std::nullopt;
}

void hSocketServerImpl::serveConnections(SocketServerRecovery& recovery) {
  for (;;) {
    const Accepted accepted = acceptClient();
    if (accepted.failure) {
      const Failure& failure = *accepted.failure;
      pause(recovery.failed(
          failure.step, failure.error,
          failure.step + " on " + getSocketPath() + ": " + strerror(failure.error)));
      // A listening socket that broke is made again.
      if (accepted.listenerBroken) return closeListening();
      continue;
    }
    if (accepted.client < 0) return;
    recovery.serving();
    const Outcome outcome = serve(accepted.client);
    closeClient(accepted.client);
    if (outcome == Outcome::StopServer) return;
  }
}

hSocketServerImpl::Accepted hSocketServerImpl::acceptClient() {
  for (;;) {
    // Checked after every drain of the wake-up pipe, before the next wait,
    // so that no stop() is missed.
    if (isStopping()) return {};
    const int listening = listeningDescriptor();
    pollfd ready[] = {{listening, POLLIN, 0}, {wakeups_.readEnd.get(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) return failedAccept({"poll", errno}, false);
    if (ready[1].revents != 0) drainWakeups();
    // A listening socket that has been shut down accepts nothing any more.
    if ((ready[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return failedAccept({"listen", pendingError(listening)}, true);
    if (ready[0].revents == 0) continue;
    ScopedFd accepted(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted && isTransientAcceptError(errno)) continue;
    // Out of descriptors, memory or buffers, or another failure of the
    // system: the connection waits in the backlog for the next try.
    if (!accepted) return failedAccept({"accept", errno}, false);
    // Another user's connection is closed unread.
    if (!UnixStream::isPeerOwnUser(accepted.get())) continue;
    // From here on _cl holds it, and closeClient() closes it.
    const int client = accepted.release();
    {
      MutexLock lock(mutex_);
      _cl = client;
      lastProgress_ = SteadyClock::now();
    }
    agentStatus().setPluginConnected(true);
    return {client, std::nullopt, false};
  }
}

hSocketServerImpl::Accepted hSocketServerImpl::failedAccept(Failure failure, bool listenerBroken) {
  MutexLock lock(mutex_);
  _cl = -1;
  return {-1, std::move(failure), listenerBroken};
}

hSocketServerImpl::Outcome hSocketServerImpl::serve(int client) {
  JsonMessageSplitter splitter(kMaxSocketMessageBytes);
  for (;;) {
    bool repliesWait = false;
    int timeout = -1;
    // As in acceptClient(): the state is read after every drain of the
    // wake-up pipe, before the next wait.
    std::optional<std::string> dropped;
    {
      MutexLock lock(mutex_);
      if (stopping_) return Outcome::StopServer;
      const SteadyClock::time_point now = SteadyClock::now();
      dropped = dropReason(now);
      repliesWait = !queue_.empty();
      if (repliesWait) timeout = millisecondsUntil(lastProgress_ + limits_.stallTimeout, now);
    }
    if (dropped) {
      std::fprintf(stderr, "hSocketServerImpl: closed the plug-in's connection: %s\n",
                   dropped->c_str());
      return Outcome::NextConnection;
    }

    pollfd ready[] = {{client, static_cast<short>(POLLIN | (repliesWait ? POLLOUT : 0)), 0},
                      {wakeups_.readEnd.get(), POLLIN, 0}};
    // A failure of the system here ends this connection only; the next one
    // is accepted (or the accept's own failure paced).
    if (poll(ready, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      return Outcome::NextConnection;
    }
    if (ready[1].revents != 0) drainWakeups();
    if ((ready[0].revents & POLLNVAL) != 0) return Outcome::NextConnection;
    // A plug-in that goes while a reply is written to it ends only its own
    // connection.
    if ((ready[0].revents & POLLOUT) != 0 && !writeTo(client)) return Outcome::NextConnection;
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (const std::optional<Outcome> outcome = readFrom(client, splitter)) return *outcome;
    }
  }
}

std::optional<hSocketServerImpl::Outcome> hSocketServerImpl::readFrom(
    int client, JsonMessageSplitter& splitter) {
  char buffer[kReadBufferBytes];
  const ssize_t count = read(client, buffer, sizeof buffer - 1);
  if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
  // A plug-in that closes before reading all of a reply resets the
  // connection instead of ending it; either way it has gone.
  // A failed read ends this connection only.
  if (count <= 0) return Outcome::NextConnection;
  std::vector<std::string> texts = splitter.feed(std::string_view(buffer, count));
  // Counted before the texts that follow them are forwarded.
  agentStatus().countDropped(AgentStatus::DropReason::PluginTextTooLong,
                             splitter.takeTooLongTexts());
  for (std::string& text : texts) {
    if (UnicodeText::isValidUTF8(text))
      hIPCWrapper::convertToClientIPCMessage(std::move(text));
    else
      agentStatus().countDropped(AgentStatus::DropReason::PluginTextNotUtf8);
  }
  explicit_bzero(buffer, static_cast<std::size_t>(count));
  return std::nullopt;
}

bool hSocketServerImpl::writeTo(int client) {
  for (;;) {
    std::string_view bytes;
    {
      MutexLock lock(mutex_);
      bytes = queue_.front();
    }
    if (bytes.empty()) return true;
    // Outside the lock: only this thread consumes the queue, so the front
    // text stays where it is while send() adds others behind it.
    const std::optional<std::size_t> written = UnixStream::writeAvailable(client, bytes);
    if (!written) return false;
    if (*written > 0) {
      bool wroteWhole = false;
      {
        MutexLock lock(mutex_);
        wroteWhole = queue_.consume(*written);
        lastProgress_ = SteadyClock::now();
      }
      if (wroteWhole) agentStatus().countMessageToPlugin();
    }
    // A full socket takes the rest once poll() finds it writable again.
    if (*written < bytes.size()) return true;
  }
}

std::optional<std::string> hSocketServerImpl::dropReason(SteadyClock::time_point now) {
  if (overBound_)
    return "its unread replies would pass " + std::to_string(limits_.maxQueuedBytes) + " bytes";
  if (!queue_.empty() && now - lastProgress_ >= limits_.stallTimeout)
    return "it read nothing for " + std::to_string(limits_.stallTimeout.count()) + " ms while " +
           std::to_string(queue_.heldBytes()) + " bytes of replies waited";
  return std::nullopt;
}

void hSocketServerImpl::closeClient(int client) {
  std::size_t unsent = 0;
  {
    MutexLock lock(mutex_);
    close(client);
    _cl = 0;
    unsent = queue_.textCount();
    queue_.clear();
    overBound_ = false;
  }
  agentStatus().countDropped(AgentStatus::DropReason::ConnectionClosed, unsent);
  agentStatus().setPluginConnected(false);
}

bool hSocketServerImpl::send(const std::optional<std::string>& text) {
  if (!text || text->empty()) return false;
  if (text->size() > kMaxSocketMessageBytes) {
    std::fprintf(stderr,
                 "hSocketServerImpl: refused a reply of %zu bytes: the plug-in takes at most %zu\n",
                 text->size(), kMaxSocketMessageBytes);
    agentStatus().countDropped(AgentStatus::DropReason::ReplyTooLong);
    return false;
  }
  const std::optional<AgentStatus::DropReason> refused = enqueue(*text);
  if (refused) agentStatus().countDropped(*refused);
  return !refused;
}

std::optional<AgentStatus::DropReason> hSocketServerImpl::enqueue(std::string reply) {
  MutexLock lock(mutex_);
  if (_cl <= 0) return AgentStatus::DropReason::NoPluginConnected;
  if (overBound_) return AgentStatus::DropReason::ReplyQueueFull;
  const bool wasEmpty = queue_.empty();
  if (!queue_.push(std::move(reply))) {
    overBound_ = true;
    wake();
    return AgentStatus::DropReason::ReplyQueueFull;
  }
  if (wasEmpty) {
    // The stall is timed from the moment replies began to wait.
    lastProgress_ = SteadyClock::now();
    wake();
  }
  return std::nullopt;
}

bool hSocketServerImpl::end() {
  MutexLock lock(mutex_);
  if (_fd <= 0) return false;
  // Forgotten even when the close fails (the descriptor is released
  // anyway), so that a later end() never closes a number reused since.
  const bool closed = close(_fd) == 0;
  _fd = 0;
  return closed;
}

void hSocketServerImpl::stop() {
  MutexLock lock(mutex_);
  stopping_ = true;
  wake();
  if (!boundFile_) return;
  // Only the file this server made: a file made since by someone else
  // stays.
  const std::string path = getSocketPath();
  struct stat now {};
  if (stat(path.c_str(), &now) == 0 && now.st_dev == boundFile_->device &&
      now.st_ino == boundFile_->inode)
    unlink(path.c_str());
  boundFile_.reset();
}

bool hSocketServerImpl::isStopping() const {
  MutexLock lock(mutex_);
  return stopping_;
}

std::string hSocketServerImpl::containerFolder() const {
  const std::string path = getSocketPath();
  return path.substr(0, path.find_last_of('/'));
}

void hSocketServerImpl::closeListening() {
  MutexLock lock(mutex_);
  if (_fd > 0) close(_fd);
  _fd = 0;
  boundFile_.reset();
}

void hSocketServerImpl::pause(std::chrono::milliseconds duration) {
  const SteadyClock::time_point deadline = SteadyClock::now() + duration;
  while (!isStopping()) {
    const int timeout = millisecondsUntil(deadline, SteadyClock::now());
    if (timeout == 0) return;
    pollfd ready{wakeups_.readEnd.get(), POLLIN, 0};
    const int result = poll(&ready, 1, timeout);
    if (result > 0) drainWakeups();
    // poll() itself failing (short of memory): wait without it.
    if (result < 0 && errno != EINTR)
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
  }
}

int hSocketServerImpl::listeningDescriptor() const {
  MutexLock lock(mutex_);
  return _fd;
}

int hSocketServerImpl::clientDescriptor() const {
  MutexLock lock(mutex_);
  return _cl;
}

void hSocketServerImpl::wake() {
  if (!wakeups_.writeEnd) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing else can fail here.
  [[maybe_unused]] const ssize_t written = write(wakeups_.writeEnd.get(), &byte, 1);
}

void hSocketServerImpl::drainWakeups() {
  char bytes[64];
  while (read(wakeups_.readEnd.get(), bytes, sizeof bytes) > 0) {
  }
}

}  // namespace hv
