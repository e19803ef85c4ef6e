// ProcessTable: the user's running applications, read from /proc and kept
// up to date by re-reading only what changed.
//
// A running application is a process of the table's user whose executable
// lies directly in "<Name>.app/Contents/MacOS/", or, for a script run through
// an interpreter, whose script path (the first argument after the
// interpreter, resolved against the process's working folder when relative)
// does.
//
// Each process of the user is remembered by its id together with its start
// time and its short name from /proc/<pid>/stat. While those stay the same, a
// refresh reads nothing else about it: no executable link, no command line,
// no Info.plist. Other users' processes cost one fstatat of their /proc
// entry and are not remembered. A new start time means a new process under a reused id, a new
// short name means the process has run another program; either makes the
// table look at the process afresh.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/LinuxBundles.h"
#include "platform/linux/ProcFs.h"

namespace hv {

class ProcessTable {
 public:
  // One running application and the start time that tells it from a later
  // process with the same id.
  struct Application {
    RunningApplication application;
    unsigned long long startTime = 0;
  };

  // A table of the processes of `user`. Reads nothing until refresh().
  explicit ProcessTable(uid_t user);

  // Re-reads /proc and answers the running applications, oldest first (by
  // start time, then process id). A process that ends during the refresh,
  // or whose entries cannot be read, is left out. Blocks on /proc and on
  // Info.plist files only. Any thread; calls are serialised.
  std::vector<Application> refresh();

 private:
  struct Entry {
    unsigned long long startTime = 0;
    std::string comm;
    std::optional<RunningApplication> application;
    std::uint64_t generation = 0;
  };

  // Decides whether the user's process is an application and reads its
  // bundle.
  std::optional<RunningApplication> inspect(pid_t pid);
  // The path whose bundle makes the process an application, if any.
  std::optional<std::string> bundleOfProcess(pid_t pid);

  std::mutex mutex_;
  const uid_t user_;
  ProcFs procFs_;
  LinuxBundles bundles_;
  std::unordered_map<pid_t, Entry> entries_;
  std::uint64_t generation_ = 0;
};

}  // namespace hv
