#include "platform/linux/ProcessTable.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

namespace hv {

namespace {

bool hasEnded(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

ProcessTable::ProcessTable(uid_t user) : user_(user) {}

std::vector<ProcessTable::Application> ProcessTable::refresh() {
  std::lock_guard lock(mutex_);
  const std::uint64_t generation = ++generation_;
  std::vector<Application> applications;
  for (const pid_t pid : procFs_.processIds()) {
    // Other users' processes (kernel threads among them) are never
    // applications: one fstatat rules them out, before the dearer stat read.
    if (procFs_.owner(pid) != user_) continue;
    auto stat = procFs_.stat(pid);
    if (!stat) continue;
    auto [it, added] = entries_.try_emplace(pid);
    Entry& entry = it->second;
    if (added || entry.startTime != stat->startTime || entry.comm != stat->comm) {
      entry.startTime = stat->startTime;
      entry.comm = std::move(stat->comm);
      entry.application = inspect(pid);
    }
    entry.generation = generation;
    if (entry.application && !hasEnded(stat->state))
      applications.push_back({*entry.application, entry.startTime});
  }
  std::erase_if(entries_,
                [generation](const auto& item) { return item.second.generation != generation; });
  std::sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
    return std::tie(a.startTime, a.application.processIdentifier) <
           std::tie(b.startTime, b.application.processIdentifier);
  });
  return applications;
}

std::optional<RunningApplication> ProcessTable::inspect(pid_t pid) {
  auto bundle = bundleOfProcess(pid);
  if (!bundle) return std::nullopt;
  RunningApplication application;
  application.processIdentifier = pid;
  application.bundleIdentifier = bundles_.bundleIdentifier(*bundle);
  application.name = LinuxBundles::bundleName(*bundle);
  application.bundlePath = std::move(*bundle);
  return application;
}

std::optional<std::string> ProcessTable::bundleOfProcess(pid_t pid) {
  if (auto executable = procFs_.executable(pid)) {
    if (auto bundle = LinuxBundles::bundleHoldingExecutable(*executable)) return bundle;
  }
  const auto arguments = procFs_.leadingArguments(pid, 2);
  if (arguments.size() < 2 || arguments[1].empty()) return std::nullopt;
  std::string script = arguments[1];
  if (script.front() != '/') {
    auto folder = procFs_.workingDirectory(pid);
    if (!folder) return std::nullopt;
    script = (std::filesystem::path(*folder) / script).lexically_normal().string();
  }
  return LinuxBundles::bundleHoldingExecutable(script);
}

}  // namespace hv
