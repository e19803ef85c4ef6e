// LinuxWorkspace: the user's running applications from /proc, their launch
// and termination notifications, bundle lookup and launches.
//
// One ProcessTable holds what is known about the user's processes. The
// workspace scans at least every 500 ms on the run loop: it brings the table
// up to date (cheap: an unchanged process is not read at all) and compares
// its applications with those already announced; a new one is posted as
// launched, so a launch is posted about half a second after it, three
// quarters of a second at most. The queries share that refresh: they answer
// from the table when it is younger than the interval, leaving out the
// applications that have ended since, and refresh it only otherwise (the run
// loop held up) or after a launch of the workspace's own. A query on the
// loop's thread also makes a scan run once the handler that asked has
// returned, before the loop waits again (a "before waiting" observer); so
// does any wake-up of the loop once half an interval has passed since the
// last scan. Each scan makes the next one due an interval later, so a caller
// with a half-second timer of its own (the agent's) carries the scans on its
// wake-ups and the scan's own timer never fires: the wake-ups cost an idle
// agent more than its reading of /proc. Every
// announced application is watched through a pidfd, so its end is posted as
// soon as the run loop wakes, without polling; a scan that finds it gone
// posts it too, whichever comes first, and only once. Applications already
// running when the workspace is made are not announced as launched.
//
// The notifications are posted on the workspace's own centre, always from a
// run-loop callback of their own, never from inside a query: a caller of
// launchedApplications() does not get its observers run under it.
#pragma once

#include <sys/types.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/LocalNotificationCenter.h"
#include "platform/SystemPaths.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxBundles.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessExitWatch.h"
#include "platform/linux/ProcessTable.h"

namespace hv {

class LinuxWorkspace : public Workspace {
 public:
  // How often the table is re-read for launches.
  static constexpr std::chrono::milliseconds kScanInterval{500};

  // Reads the running applications and starts watching. Must be made and
  // destroyed on the loop's thread, and destroyed before the loop. Blocks
  // while it reads /proc.
  LinuxWorkspace(LinuxRunLoop& runLoop, const SystemPaths& paths);
  ~LinuxWorkspace() override;
  LinuxWorkspace(const LinuxWorkspace&) = delete;
  LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

  // Observers registered here run on the loop's thread. Any thread.
  NotificationCenter& notificationCenter() override { return center_; }

  // The running applications as application records, oldest first: those
  // of the last refresh when it is younger than kScanInterval, less the ones
  // that have ended since; otherwise those of a refresh made now. Posts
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
  struct Announced {
    ProcessTable::Application application;
    std::unique_ptr<ProcessExitWatch> watch;
  };

  // Brings the table up to date, posts what changed since the last time and
  // makes the next scan due an interval later.
  void scan();
  // Makes the next scan due an interval after the last one.
  void scheduleNextScan();
  // Whether half an interval has passed since the last scan.
  bool isScanHalfDue() const;
  static int onScanDue(sd_event_source* source, std::uint64_t usec, void* userdata);
  // Adds the application to the announced ones, watching its end. NO when
  // it has already ended.
  bool watch(const ProcessTable::Application& application);
  void onExit(pid_t pid);
  void post(const char* name, const RunningApplication& application);
  std::optional<std::string> findBundle(const std::string& folder, const std::string& identifier);

  LinuxRunLoop& runLoop_;
  const SystemPaths paths_;
  LocalNotificationCenter center_;
  ProcFs procFs_;
  ProcessTable table_;
  LinuxBundles bundles_;
  std::map<pid_t, Announced> announced_;
  sd_event_source* scanSource_ = nullptr;
  // The run loop's observer that scans before the loop waits again when a
  // query asked for a scan in the handler just run, or when half an
  // interval has passed since the last scan.
  std::size_t scanObserver_ = 0;
  bool scanRequested_ = false;
  // When the last scan ran, on CLOCK_MONOTONIC.
  std::uint64_t lastScanUsec_ = 0;
};

}  // namespace hv
