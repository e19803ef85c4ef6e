// AnnouncedApplications: the applications whose launch the workspace has
// posted and whose end it has not, so that each launch and each end is
// posted once, whichever of the caller's sources sees it first: a scan of
// the running applications, or a watch that tells when one process ends.
//
// Applications running when the workspace starts are added without being
// announced as launched (add()); a scan compares the running applications
// with the announced ones (update()), a sign of one application's start
// compares that one (updateOne()), and a watch reports an end (remove()).
//
// Not thread-safe: the caller serialises the calls. None blocks.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <vector>

#include "platform/ApplicationProcess.h"

namespace hv {

class AnnouncedApplications {
 public:
  // What a scan found since the last one, to be posted in this order.
  struct Changes {
    // Announced applications that are no longer running (by process id).
    std::vector<RunningApplication> ended;
    // Running applications not announced yet (by start time, as given).
    std::vector<ApplicationProcess> launched;
  };

  // Counts `process` as announced, without a launch to post: for the
  // applications running at start.
  void add(const ApplicationProcess& process);

  // Compares `running` with the announced applications: those no longer
  // running (or whose id now belongs to another process) leave the set and
  // come back as ended; the running ones not announced yet join it and come
  // back as launched.
  Changes update(const std::vector<ApplicationProcess>& running);

  // Compares one running application, seen on its own rather than by a
  // scan, with the announced ones: it comes back as launched unless it is
  // announced already, after the end of an announced application whose id
  // it now holds.
  Changes updateOne(const ApplicationProcess& running);

  // The end of the process under `pid`: the application whose end is to be
  // posted, which leaves the set; none when no application under that id is
  // announced (never announced, or its end already taken).
  std::optional<RunningApplication> remove(pid_t pid);

 private:
  std::map<pid_t, ApplicationProcess> announced_;
};

}  // namespace hv
