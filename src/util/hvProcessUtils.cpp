#include "util/hvProcessUtils.h"

#include <cstdio>
#include <vector>

#include "platform/Platform.h"
#include "util/CMD.h"

namespace hv {

namespace {

// A fresh snapshot of the running instances; none for an absent identifier.
std::vector<RunningApplication> instancesOf(const std::optional<std::string>& bundleIdentifier) {
  if (!bundleIdentifier) return {};
  return currentPlatform().workspace->runningApplicationsWithBundleIdentifier(*bundleIdentifier);
}

}  // namespace

std::unique_ptr<hvProcessUtils> hvProcessUtils::getHvProcessInfo(
    const std::optional<std::string>& name, ProcessSerialNumber psn, std::uint32_t processType,
    std::uint32_t signature) {
  if (!name) return nullptr;
  auto record = std::make_unique<hvProcessUtils>();
  record->setProcessName(*name);
  record->setProcessType(processType);
  record->setPsn(psn);
  record->setProcessSign(signature);
  return record;
}

std::uint64_t hvProcessUtils::getRunningAppInstanceCount(
    const std::optional<std::string>& bundleIdentifier) {
  return instancesOf(bundleIdentifier).size();
}

std::int32_t hvProcessUtils::getRunningAppProcessID(
    const std::optional<std::string>& bundleIdentifier) {
  const std::vector<RunningApplication> instances = instancesOf(bundleIdentifier);
  if (instances.size() != 1) return 0;
  return instances.front().processIdentifier;
}

bool hvProcessUtils::isAppRunning(const std::optional<std::string>& bundleIdentifier) {
  return getRunningAppInstanceCount(bundleIdentifier) != 0;
}

void hvProcessUtils::killRunningApp(const std::optional<std::string>& bundleIdentifier) {
  if (getRunningAppInstanceCount(bundleIdentifier) != 1) return;
  const std::int32_t pid = getRunningAppProcessID(bundleIdentifier);
  if (pid <= 0) return;
  char command[32];
  std::snprintf(command, sizeof command, "kill -9 %d", static_cast<int>(pid));
  runAsCommand(command);
}

}  // namespace hv
