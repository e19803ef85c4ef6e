// ProcessTable: the user's running applications, read from /proc and kept
// up to date by reading only what may have changed.
//
// A running application is a process of the table's user whose executable
// lies directly in "<Name>.app/Contents/MacOS/", or, for a script run through
// an interpreter, whose script path (the first argument after the
// interpreter, resolved against the process's working folder when relative)
// does.
//
// The kernel hands out process ids in turn, and the last one it handed out
// can be read cheaply. A refresh reads it and:
// - when it has not moved, reads nothing more: no process has started;
// - when it moved by at most kMostProbedIds, examines the ids handed out
//   since (a process under one of them is new by definition, an id without
//   a process is a thread's or one that ended already), and the ids of the
//   refresh before that found no process, in case one was still being made;
// - otherwise (or when the id cannot be read, or went round, or after
//   invalidate(), or kListingPeriod after the last listing) lists /proc in a
//   few large batches. A listed process is remembered by its id and the
//   inode number of its /proc directory; one listed with both unchanged is
//   not read again, while a known id with a new inode number is examined
//   (a new process under a reused id). The listing also forgets the
//   processes that have ended.
// Examining a process reads its owner and stat line, and for the user's own
// processes the executable link, the command line and Info.plist.
//
// Besides:
// - The user's processes younger than kRecheckAge are examined again at
//   every refresh, so that one seen between its fork and its exec, or in the
//   middle of its exec, is recognised once it has exec'd. Another user's new
//   process has its owner looked at once more, at the next refresh, so that
//   one that became the user's through setuid right after its fork is seen.
// - Every application is held by a pidfd, which tells when that very process
//   ends (a zombie has), and its executable is looked at again at every
//   refresh, in case it has exec'd another program. The caller's own process
//   is the exception: it can neither have ended nor exec'd while the table
//   exists, so it is never looked at again (an idle agent whose own bundle
//   makes it an application reads nothing for it).
//
// Left unseen: a process older than kRecheckAge that only now execs an
// application bundle's program, and one given a chosen id (checkpoint and
// restore tools), which the last id handed out does not show: it is noticed
// at the next listing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "platform/ApplicationProcess.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxBundles.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessHandle.h"

namespace hv {

class ProcessTable {
 public:
  // One running application and the start time that tells it from a later
  // process with the same id.
  using Application = ApplicationProcess;

  // The time since boot (the clock of process start times).
  using BootClock = std::function<std::chrono::nanoseconds()>;

  // How long after its start a process is examined again at every refresh.
  static constexpr std::chrono::seconds kRecheckAge{2};
  // The most ids handed out since the last refresh that are examined one by
  // one; more make the refresh list /proc.
  static constexpr pid_t kMostProbedIds = 32;
  // The longest time between two listings.
  static constexpr std::chrono::seconds kListingPeriod{60};
  // The most pidfds the table holds at once; applications beyond them are
  // told ended by their stat line.
  static constexpr std::size_t kMostHeldProcesses = 256;

  // A table of the processes of `user`, read through `procFs`, its time
  // from `bootClock` (CLOCK_BOOTTIME when left out). Reads nothing until
  // the first query.
  explicit ProcessTable(uid_t user, std::unique_ptr<ProcFs> procFs = std::make_unique<ProcFs>(),
                        BootClock bootClock = {});

  // Brings the table up to date (see above) and answers the running
  // applications, oldest first (by start time, then process id). A process
  // that ends during the refresh, or whose entries cannot be read, is left
  // out. When /proc cannot be listed, the table keeps what it knew (empty
  // at first) and the next refresh lists again. Blocks on /proc and on
  // reading Info.plist files that are regular files only (one that is a FIFO
  // or device reads as none at once). Any thread; calls are serialised.
  std::vector<Application> refresh() HV_EXCLUDES(mutex_);

  // Looks at the process `pid` now, as a refresh looks at a new one, for a
  // caller with a sign that it has just started: answers it as an
  // application when it is one of the user's, and keeps it as a refresh
  // would (later refreshes do not examine it again while its /proc entry is
  // the same). Reads that process only. Blocks on /proc and its Info.plist
  // as refresh() does. Any thread; serialised with the refreshes.
  std::optional<Application> examineProcess(pid_t pid) HV_EXCLUDES(mutex_);

  // The applications of the last refresh less those that have ended since
  // (one poll() each), reading nothing else; none before the first refresh.
  // Blocks on nothing but the table's lock. Any thread.
  std::vector<Application> known() HV_EXCLUDES(mutex_);

  // Makes the next refresh list /proc: for a caller that has just started a
  // process. Does not block. Any thread.
  void invalidate() HV_EXCLUDES(mutex_);

  // The start time, in the unit of Application::startTime, that a process
  // starting now gets. Does not block; any thread.
  unsigned long long startTimeNow() const { return ticksSinceBoot(bootClock_()); }

  // The last process id handed out now (see ProcFs::lastProcessId()).
  // One system call; any thread.
  std::optional<pid_t> lastProcessIdNow() const { return procFs_->lastProcessId(); }

  // The pidfd held for the application `process` as the last refresh found
  // it, shared with the caller (the table holds one descriptor per
  // application, which a caller watches rather than opening another); none
  // when the table holds none for that very process. Does not block beyond
  // the table's lock. Any thread.
  std::shared_ptr<const ProcessHandle> handleOf(const Application& process) HV_EXCLUDES(mutex_);

 private:
  // What makes a process of the table's user an application.
  struct Identified {
    // The bundle that holds its program.
    std::string bundle;
    RunningApplication application;
    // Held while the process is an application, unless kMostHeldProcesses
    // are held already (its end is then read from its stat line).
    std::shared_ptr<const ProcessHandle> handle;
  };

  struct Entry {
    std::uint64_t inode = 0;
    unsigned long long startTime = 0;
    // Whether the process is the table's user's; only those are read beyond
    // their owner and stat line.
    bool own = false;
    // Set while the process is an application.
    std::unique_ptr<Identified> identified;
  };

  // refresh() under the lock.
  std::vector<Application> refreshLocked() HV_REQUIRES(mutex_);
  // Whether this refresh lists /proc, `last` being the last id handed out.
  bool mustList(std::optional<pid_t> last, std::chrono::nanoseconds now) const HV_REQUIRES(mutex_);
  // Compares the listing with the table: forgets the processes no longer
  // listed and examines the new ones.
  void merge(const std::vector<ProcFs::Listed>& listing) HV_REQUIRES(mutex_);
  // Examines the ids after `after` up to `last` (at most kMostProbedIds of
  // them, the last ones), or only those without an entry when
  // `missingOnly`.
  void probe(pid_t after, pid_t last, bool missingOnly) HV_REQUIRES(mutex_);
  // Examines the process under a newly handed out id, if there is one.
  void probeId(pid_t pid) HV_REQUIRES(mutex_);
  // Everything about the process now holding `pid`. Another user's process
  // that `isNew` (under an id handed out since the last refresh) is taken
  // as started now, without a read of its stat line.
  Entry examine(pid_t pid, const ProcFs::Directory& directory, bool isNew = false)
      HV_REQUIRES(mutex_);
  // A pidfd of the application process `pid`, unless the table holds
  // kMostHeldProcesses already or the kernel refuses one.
  std::shared_ptr<const ProcessHandle> openHandle(pid_t pid) const HV_REQUIRES(mutex_);
  // The time since boot in clock ticks, the unit of start times.
  unsigned long long ticksSinceBoot(std::chrono::nanoseconds now) const;
  // Looks again at the followed processes that are young or applications,
  // and stops following the others.
  void recheckFollowed(std::chrono::nanoseconds now) HV_REQUIRES(mutex_);
  // Looks at the user's process afresh for a bundle, and at its owner when
  // it was another user's.
  void recheck(pid_t pid, Entry& entry) HV_REQUIRES(mutex_);
  // Reads the process's bundle; when it differs from the one known, makes it
  // the entry's application (or none). Changes nothing when the process
  // cannot be read.
  void identify(pid_t pid, Entry& entry) HV_REQUIRES(mutex_);
  // The path whose bundle makes the process an application, if any.
  // `readable` turns NO when the process could not be read: it has ended,
  // or it is in the middle of an exec (its command line not set up yet).
  std::optional<std::string> bundleOfProcess(pid_t pid, bool& readable) HV_REQUIRES(mutex_);
  // Whether the application process of `entry` has ended.
  bool hasEnded(pid_t pid, const Entry& entry) const HV_REQUIRES(mutex_);
  // Forgets the applications that have ended.
  void forgetEndedApplications() HV_REQUIRES(mutex_);
  bool isYoung(const Entry& entry, std::chrono::nanoseconds now) const HV_REQUIRES(mutex_);
  std::vector<Application> collect() const HV_REQUIRES(mutex_);

  Mutex mutex_;
  const uid_t user_;
  const std::unique_ptr<ProcFs> procFs_;
  const pid_t ownProcessId_;
  const BootClock bootClock_;
  const long ticksPerSecond_;
  LinuxBundles bundles_ HV_GUARDED_BY(mutex_);
  // By process id, so that a listing (in id order) merges in one pass.
  std::map<pid_t, Entry> entries_ HV_GUARDED_BY(mutex_);
  // The ids of the entries looked at again at every refresh: every
  // application and every young process, and for one more refresh every
  // process examined, so that a refresh goes through these only, not
  // through the whole table. May hold ids of entries since forgotten.
  std::set<pid_t> followed_ HV_GUARDED_BY(mutex_);
  // The last id handed out as read by the last refresh and by the one
  // before it; none when it could not be read.
  std::optional<pid_t> lastProcessId_ HV_GUARDED_BY(mutex_);
  std::optional<pid_t> previousLastProcessId_ HV_GUARDED_BY(mutex_);
  std::optional<std::chrono::nanoseconds> listedAt_ HV_GUARDED_BY(mutex_);
  bool invalidated_ HV_GUARDED_BY(mutex_) = false;
};

}  // namespace hv
