#include "platform/linux/InotifyFolderWatch.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/ScopedFd.h"

namespace hv {

namespace {

// What the watched folder's changes must be to matter: a level made, moved
// in or out, removed, or the folder itself gone.
constexpr std::uint32_t kWatchedChanges = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The path without its last level ("/" for "/a", "." for "a").
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The deepest folder on the way to `path` (which does not exist as a
// folder): where the next level will be made.
std::string nearestFolder(const std::string& path) {
  std::string level = parentOf(path);
  while (!isFolder(level) && level != "/" && level != ".") level = parentOf(level);
  return level;
}

FolderWatch::Result failed(const char* what, int error) {
  return {FolderWatch::Outcome::Failed, std::string(what) + ": " + strerror(error), error};
}

void drain(int descriptor) {
  alignas(inotify_event) char events[4096];
  while (read(descriptor, events, sizeof events) > 0) {
  }
}

// Follows the levels of `path` down as they are made, with the inotify
// descriptor `inotify`.
FolderWatch::Result watchUntilMade(int inotify, const std::string& path, int wakeDescriptor) {
  using Outcome = FolderWatch::Outcome;
  for (;;) {
    const std::string folder = nearestFolder(path);
    const int watch = inotify_add_watch(inotify, folder.c_str(), kWatchedChanges);
    // The folder went between the look and the watch: look again.
    if (watch < 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    if (watch < 0) return failed("inotify watch", errno);
    // A level made before the watch took hold has no event: look again now
    // that any later one will have.
    if (isFolder(path)) return {Outcome::Exists, "", 0};
    if (nearestFolder(path) == folder) {
      pollfd ready[] = {{inotify, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
      if (poll(ready, 2, -1) < 0 && errno != EINTR) return failed("poll", errno);
      if (ready[1].revents != 0) return {Outcome::Woken, "", 0};
      drain(inotify);
    }
    // Watches of folders that are gone are dropped by the kernel already.
    inotify_rm_watch(inotify, watch);
    if (isFolder(path)) return {Outcome::Exists, "", 0};
  }
}

}  // namespace

FolderWatch::Result InotifyFolderWatch::waitForFolder(const std::string& path, int wakeDescriptor) {
  if (isFolder(path)) return {Outcome::Exists, "", 0};
  const ScopedFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify) return failed("inotify", errno);
  return watchUntilMade(inotify.get(), path, wakeDescriptor);
}

}  // namespace hv
