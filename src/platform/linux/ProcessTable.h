// ProcessTable: the user's running applications, read from /proc and kept
// up to date by re-reading only what changed.
//
// A running application is a process of the table's user whose executable
// lies directly in "<Name>.app/Contents/MacOS/", or, for a script run through
// an interpreter, whose script path (the first argument after the
// interpreter, resolved against the process's working folder when relative)
// does.
//
// What a refresh reads:
// - The last process id the kernel handed out. While it has not moved, no
//   process has started and the directory of /proc is not read at all.
// - Otherwise the directory of /proc, in a few large batches. A process is
//   remembered by its id and the inode number of its /proc directory; a
//   process listed with both unchanged is not read again. A new id, or a
//   known id with a new inode number (a new process under a reused id), is
//   examined: its owner, its stat line, and for the user's own processes the
//   executable link, the command line and Info.plist.
// - Processes younger than kRecheckAge are examined again at every refresh,
//   so that one seen between its fork and its exec is recognised once it has
//   exec'd (also when it became the user's through setuid before the exec).
// - Every application is held by a pidfd, which tells when that very process
//   ends (a zombie has), and its executable is looked at again at every
//   refresh, in case it has exec'd another program.
//
// Left unseen: a process older than kRecheckAge that only now execs an
// application bundle's program, and one given a chosen id (checkpoint and
// restore tools), which does not move the last process id: it is noticed at
// the next start of any process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/LinuxBundles.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessHandle.h"

namespace hv {

class ProcessTable {
 public:
  // One running application and the start time that tells it from a later
  // process with the same id.
  struct Application {
    RunningApplication application;
    unsigned long long startTime = 0;
  };

  // The time since boot (the clock of process start times).
  using BootClock = std::function<std::chrono::nanoseconds()>;

  // How long after its start a process is examined again at every refresh.
  static constexpr std::chrono::seconds kRecheckAge{2};

  // A table of the processes of `user`, read through `procFs`, its time
  // from `bootClock` (CLOCK_BOOTTIME when left out). Reads nothing until
  // the first query.
  explicit ProcessTable(uid_t user, std::unique_ptr<ProcFs> procFs = std::make_unique<ProcFs>(),
                        BootClock bootClock = {});

  // Brings the table up to date (see above) and answers the running
  // applications, oldest first (by start time, then process id). A process
  // that ends during the refresh, or whose entries cannot be read, is left
  // out; all are when /proc cannot be read. Blocks on /proc and on
  // Info.plist files only. Any thread; calls are serialised.
  std::vector<Application> refresh();

  // As refresh(), but when the last refresh is younger than `maxAge` and
  // invalidate() was not called since, answers its applications less those
  // that have ended since (one poll() each), reading nothing else. Any
  // thread.
  std::vector<Application> applications(std::chrono::nanoseconds maxAge);

  // Makes the next query refresh, the directory of /proc included: for a
  // caller that has just started a process. Does not block. Any thread.
  void invalidate();

 private:
  struct Entry {
    std::uint64_t inode = 0;
    // Whether the process is the table's user's; only those are read beyond
    // their stat line.
    bool own = false;
    unsigned long long startTime = 0;
    // The bundle that makes the process an application, and the application.
    std::optional<std::string> bundle;
    std::optional<RunningApplication> application;
    // Held while the process is an application.
    std::optional<ProcessHandle> handle;
  };

  // refresh() under the lock.
  std::vector<Application> refreshLocked();
  // Compares the listing with the table: forgets the processes no longer
  // listed and examines the new ones.
  void merge(const std::vector<ProcFs::Listed>& listing);
  // Everything about the process now holding `pid`.
  Entry examine(pid_t pid, std::uint64_t inode);
  // Looks at the user's process afresh for a bundle, and at its owner when
  // it was another user's.
  void recheck(pid_t pid, Entry& entry);
  // Reads the process's bundle; when it differs from the one known, makes it
  // the entry's application (or none).
  void identify(pid_t pid, Entry& entry);
  // The path whose bundle makes the process an application, if any.
  std::optional<std::string> bundleOfProcess(pid_t pid);
  // Whether the application process of `entry` has ended.
  bool hasEnded(pid_t pid, const Entry& entry) const;
  // Forgets the applications that have ended.
  void forgetEndedApplications();
  bool isYoung(const Entry& entry, std::chrono::nanoseconds now) const;
  std::vector<Application> collect() const;

  std::mutex mutex_;
  const uid_t user_;
  const std::unique_ptr<ProcFs> procFs_;
  const BootClock bootClock_;
  const long ticksPerSecond_;
  LinuxBundles bundles_;
  // By process id, so that a listing (in id order) merges in one pass.
  std::map<pid_t, Entry> entries_;
  // Whether /proc was listed, and the last process id read before that.
  bool listed_ = false;
  std::optional<pid_t> lastProcessId_;
  std::optional<std::chrono::nanoseconds> refreshedAt_;
  bool invalidated_ = false;
};

}  // namespace hv
