/*
 * Blocks until a path is a directory, or until a caller's wake descriptor becomes readable.
 * folderChanged writes a byte to an internal non-blocking pipe, which makes the wait check the
 * path again. failWith makes every later wait fail at once. calls counts waits, including failed
 * ones.
 */
#include "platform/fake/FakeFolderWatch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

namespace {

bool isFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

FakeFolderWatch::FakeFolderWatch() : changed_(Pipe::make(O_CLOEXEC | O_NONBLOCK)) {}

FakeFolderWatch::~FakeFolderWatch() = default;

FolderWatch::Result FakeFolderWatch::waitForFolder(const std::string& path, int wakeDescriptor) {
  {
    MutexLock lock(mutex_);
    ++calls_;
    // An injected failure still counts as a call and returns before any check of the path.
    if (failure_ != 0)
      return {Outcome::Failed, std::string("inotify watch: ") + strerror(failure_), failure_};
  }
  for (;;) {
    // The path is checked before each poll, so an existing folder returns without waiting.
    if (isFolder(path)) return {Outcome::Exists, "", 0};
    pollfd ready[] = {{changed_.readEnd.get(), POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) return {Outcome::Failed, "poll", errno};
    // A readable wake descriptor wins even if a change arrived too. That descriptor is left
    // unread.
    if (ready[1].revents != 0) return {Outcome::Woken, "", 0};
    char bytes[64];
    // Draining the pipe makes the next poll block until a new change. Several folderChanged calls
    // collapse into a single check.
    while (read(changed_.readEnd.get(), bytes, sizeof bytes) > 0) {
    }
  }
}

void FakeFolderWatch::folderChanged() {
  const char byte = 1;
  // If the non-blocking pipe is full, the write fails, but the bytes already queued still wake the
  // waiter.
  [[maybe_unused]] const ssize_t written = write(changed_.writeEnd.get(), &byte, 1);
}

void FakeFolderWatch::failWith(int errorNumber) {
  MutexLock lock(mutex_);
  failure_ = errorNumber;
}

int FakeFolderWatch::calls() const {
  MutexLock lock(mutex_);
  return calls_;
}

}  // namespace hv
