// LinuxWorkspace: the user's running applications from /proc, their launch
// and termination notifications, bundle lookup and launches.
//
// One ProcessTable holds what is known about the user's processes. The
// workspace scans on the run loop: it brings the table up to date (cheap: an
// unchanged process is not read at all) and compares its applications with
// those already announced; a new one is posted as launched, so a launch is
// posted about half a second after it, three quarters of a second at most.
// The queries share that refresh. When the scans are due and when the table
// is fresh enough to answer from is the WorkspaceScanPolicy's to decide (at
// least every 500 ms; a query on the loop's thread, or any wake-up once half
// an interval has passed, makes a scan run before the loop waits again, so a
// caller with a half-second timer of its own carries the scans on its
// wake-ups and the scan's own timer never fires). Every announced
// application is watched through a pidfd, so its end is posted as soon as
// the run loop wakes, without polling; a scan that finds it gone posts it
// too, whichever comes first, and only once (AnnouncedApplications).
// A sign that a program has just started makes a refreshing scan run before
// the loop waits again, so such a launch is posted within that wake-up: a
// well-known name taken on the bus (noticeProgramStart()), or a new bus
// connection (noticeConnection(), then noticeProcessOnBus() once the bus has
// told its process), whose process is examined first on its own, so that when it is an application
// its launch is posted before the scan, which reads every new process, has even begun. The first
// scan runs on the loop once it runs; applications that started before the workspace was made are
// not announced as launched.
//
// The notifications are posted on the workspace's own centre, always from a
// run-loop callback of their own, never from inside a query: a caller of
// launchedApplications() does not get its observers run under it.
#pragma once

#include <sys/types.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <map>
#include <memory>

#include "base/Mutex.h"
#include "platform/AnnouncedApplications.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/SystemPaths.h"
#include "platform/Workspace.h"
#include "platform/WorkspaceScanPolicy.h"
#include "platform/linux/LinuxBundles.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/ProcessExitWatch.h"
#include "platform/linux/ProcessTable.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

class LinuxWorkspace : public Workspace {
 public:
  // Starts watching: the applications running when the loop first runs are
  // read then, on the loop, and count as running before the workspace.
  // Must be made and destroyed on the loop's thread, and destroyed before
  // the loop. Does not block.
  LinuxWorkspace(LinuxRunLoop& runLoop, SystemPaths paths);
  ~LinuxWorkspace() override;
  LinuxWorkspace(const LinuxWorkspace&) = delete;
  LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

  // Observers registered here run on the loop's thread. Any thread.
  NotificationCenter& notificationCenter() override { return center_; }

  // A sign that a program has just started (a name appeared on the bus):
  // a scan that refreshes the table runs before the loop waits again, so
  // that a new application is announced at once rather than at the next
  // half-second scan. Does not block. The loop's thread only.
  void noticeProgramStart();

  // A program has just connected to the bus, and noticeProcessOnBus() or
  // noticeProgramStart() follows soon: until the next scan, a scan runs
  // before the loop waits again only when one was asked for, not merely
  // because half an interval has passed. Does not block. The loop's thread
  // only.
  void noticeConnection();

  // The process `pid` has just connected to the bus: it is examined now and
  // its launch posted at once when it is a new application; when it is no
  // application, a refreshing scan runs before the loop waits again, as for
  // noticeProgramStart(). Blocks on /proc for that one process. The loop's
  // thread only (a callback of its own: observers run under it).
  void noticeProcessOnBus(pid_t pid);

  // The running applications as application records, oldest first: those
  // of the last refresh while the policy holds it fresh, less the ones that
  // have ended since; otherwise those of a refresh made now. Posts
  // nothing; on the loop's thread, makes a scan run once the caller has
  // returned to the loop. Blocks on /proc only; when /proc cannot be listed,
  // the applications known before (none at first). Any thread.
  std::vector<Value> launchedApplications() override;

  // As launchedApplications(), as values. Any thread.
  std::vector<RunningApplication> runningApplications() override;

  // The running applications whose identifier equals `identifier` exactly.
  // Any thread.
  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& identifier) override;

  // A directory (links followed) whose name ends in .app, .bundle,
  // .framework, .plugin, .pkg, .mpkg or .xpc after at least one character.
  // Any thread.
  bool isFilePackageAtPath(const std::string& path) override;

  // The first bundle whose CFBundleIdentifier equals `identifier` exactly,
  // searched in $HV_SYSTEM_ROOT/Applications, then ~/Applications: in each,
  // its bundles first, then the bundles of its direct subfolders, each level
  // in name order. None when no bundle matches. Blocks on the file system.
  // Any thread.
  std::optional<std::string> absolutePathForAppBundleWithIdentifier(
      const std::string& identifier) override;

  // Starts the executable at the absolute path `executablePath` detached
  // (see DetachedProcess) and answers it as a running application, its
  // bundle the one holding the executable (none when it lies in none). An
  // error description instead when it cannot start. The next query lists
  // the program. Blocks until the program has been exec'd. Any thread.
  LaunchResult launchApplicationAtURL(const std::string& executablePath) override;

  // Looks up the bundle and launches its executable; NO when there is no
  // such bundle or executable or the launch fails. Any thread.
  bool launchAppWithBundleIdentifier(const std::string& identifier) override;

 private:
  // The table's applications for a query, from the table while it is fresh
  // for one. On the loop's thread, asks for a scan before the loop waits.
  std::vector<ProcessTable::Application> queryTable();
  // The table's applications, refreshed unless `fresh`.
  std::vector<ProcessTable::Application> readTable(bool fresh) HV_REQUIRES(mutex_);
  // Brings the table up to date, posts what changed since the last time and
  // makes the next scan due when the policy says.
  void scan();
  // Whether the policy wants a scan before the loop waits.
  bool isScanDue();
  static int onScanDue(sd_event_source* source, std::uint64_t usec, void* userdata);
  // How an application's end is watched.
  enum class Watch { ByPidfd, ByScans, Ended };
  // Watches the application's end through the table's pidfd of it.
  Watch watch(const ProcessTable::Application& application);
  // Whether the application's process started after the workspace was made.
  bool startedAfterMaking(const ProcessTable::Application& application) const;
  // Posts the ends, then the launches, and watches each launched one's end.
  void post(const AnnouncedApplications::Changes& changes);
  // Counts the applications found by the first scan as announced, and
  // announces those started since the workspace was made.
  void takeBaseline(const std::vector<ProcessTable::Application>& running);
  void onExit(pid_t pid);
  void post(const char* name, const RunningApplication& application);
  std::optional<std::string> findBundle(const std::string& folder, const std::string& identifier);

  LinuxRunLoop& runLoop_;
  const SystemPaths paths_;
  LocalNotificationCenter center_;
  // Held while the policy is asked or told anything, and across a read of
  // the table whose freshness it records, so that a launch's invalidation
  // cannot come between a refresh and its record.
  Mutex mutex_;
  ProcessTable table_;
  // When the workspace was made, as a process start time.
  const unsigned long long madeAt_;
  // The last process id handed out then.
  const std::optional<pid_t> lastIdAtMaking_;
  WorkspaceScanPolicy policy_ HV_GUARDED_BY(mutex_);
  LinuxBundles bundles_;
  // Loop's thread only, as the watches.
  AnnouncedApplications announced_;
  bool baselineTaken_ = false;
  std::map<pid_t, std::unique_ptr<ProcessExitWatch>> watches_;
  EventSource scanSource_;
  // The run loop's observer that scans before the loop waits again when the
  // policy says.
  std::size_t scanObserver_ = 0;
};

}  // namespace hv
