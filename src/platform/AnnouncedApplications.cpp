/*
 * Keeps the announced applications in a map keyed by process id, and tells processes apart by id
 * together with start time. update() and updateOne() both treat an id reused by another process as
 * one end followed by one launch. remove() serves a watch on a single process.
 */
#include "platform/AnnouncedApplications.h"

#include <algorithm>

namespace hv {

void AnnouncedApplications::add(const ApplicationProcess& process) {
  announced_[process.application.processIdentifier] = process;
}

AnnouncedApplications::Changes AnnouncedApplications::update(
    const std::vector<ApplicationProcess>& running) {
  Changes changes;
  // An entry stays only while some running process has the same id and start time. Ended ones are
  // collected in pid order.
  std::erase_if(announced_, [&](const auto& entry) {
    const bool stillRunning = std::any_of(running.begin(), running.end(), [&](const auto& process) {
      return process.isSameProcess(entry.second);
    });
    if (!stillRunning) changes.ended.push_back(entry.second.application);
    return !stillRunning;
  });
  for (const auto& process : running) {
    // This runs after the erase, so an id that a new process reuses, dropped just above, is
    // announced again as launched.
    if (announced_.count(process.application.processIdentifier) != 0) continue;
    changes.launched.push_back(process);
    add(process);
  }
  return changes;
}

AnnouncedApplications::Changes AnnouncedApplications::updateOne(const ApplicationProcess& running) {
  Changes changes;
  const auto known = announced_.find(running.application.processIdentifier);
  if (known != announced_.end()) {
    // The same process is already announced, so there is nothing to post.
    if (known->second.isSameProcess(running)) return changes;
    changes.ended.push_back(known->second.application);
  }
  changes.launched.push_back(running);
  add(running);
  return changes;
}

std::optional<RunningApplication> AnnouncedApplications::remove(pid_t pid) {
  const auto it = announced_.find(pid);
  if (it == announced_.end()) return std::nullopt;
  // The application is copied out before the erase invalidates the iterator.
  const RunningApplication application = it->second.application;
  announced_.erase(it);
  return application;
}

}  // namespace hv
