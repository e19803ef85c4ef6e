// Workspace: the user's running applications, application bundles and
// launches, and the centre on which launches and terminations are announced.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"
#include "platform/Notification.h"

namespace hv {

// Posted on Workspace::notificationCenter() with the application record as
// user info.
inline constexpr const char* NSWorkspaceDidLaunchApplicationNotification =
    "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr const char* NSWorkspaceDidTerminateApplicationNotification =
    "NSWorkspaceDidTerminateApplicationNotification";

// Keys of an application record.
inline constexpr const char* NSApplicationBundleIdentifier = "NSApplicationBundleIdentifier";
inline constexpr const char* NSApplicationProcessSerialNumberHigh =
    "NSApplicationProcessSerialNumberHigh";
inline constexpr const char* NSApplicationProcessSerialNumberLow =
    "NSApplicationProcessSerialNumberLow";
inline constexpr const char* NSApplicationProcessIdentifier = "NSApplicationProcessIdentifier";
inline constexpr const char* NSApplicationPath = "NSApplicationPath";
inline constexpr const char* NSApplicationName = "NSApplicationName";

// One running application.
struct RunningApplication {
  std::optional<std::string> bundleIdentifier;
  pid_t processIdentifier = 0;
  std::string bundlePath;
  std::string name;

  // The application record: the keys above, the serial number being
  // {high 0, low: the process identifier}.
  Value record() const;
  bool operator==(const RunningApplication&) const = default;
};

// What a launch from an executable answers.
struct LaunchResult {
  std::optional<RunningApplication> application;
  // Set when the platform reports an error; may be empty text.
  std::optional<std::string> errorDescription;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The workspace's centre. Launch and termination notifications are posted
  // on it on the main run loop.
  virtual NotificationCenter& notificationCenter() = 0;

  // The user's running applications, as application records, in a stable
  // order. Main thread; does not block beyond reading the process table.
  virtual std::vector<Value> launchedApplications() = 0;

  // The user's running applications. Any thread.
  virtual std::vector<RunningApplication> runningApplications() = 0;

  // The running applications whose bundle identifier equals `identifier`
  // exactly: a fresh snapshot; empty when none runs.
  virtual std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& identifier) = 0;

  // Whether `path` is a directory that counts as a file package.
  virtual bool isFilePackageAtPath(const std::string& path) = 0;

  // The path of an application bundle with that identifier, or none.
  virtual std::optional<std::string> absolutePathForAppBundleWithIdentifier(
      const std::string& identifier) = 0;

  // Starts the executable at `executablePath` detached from the agent and
  // answers it as a running application. Does not wait for it to finish
  // starting.
  virtual LaunchResult launchApplicationAtURL(const std::string& executablePath) = 0;

  // Launches the application bundle with that identifier; YES when the
  // launch was started.
  virtual bool launchAppWithBundleIdentifier(const std::string& identifier) = 0;
};

}  // namespace hv
