/*
 * Posts a notification by running gdbus emit on the session bus and reporting whether it exited
 * with 0.
 */
#include "support/PostNotification.h"

#include <chrono>

#include "support/CapturedProcess.h"

namespace hv::test {

bool postNotification(const std::string& name, const std::optional<std::string>& userInfo) {
  // The name is single-quoted as GVariant string text; with no userInfo an empty a{sv} goes along
  // with false.
  CapturedProcess gdbus(
      "gdbus", {"emit", "--session", "--object-path", "/org/halvo/DistributedNotificationCenter",
                "--signal", "org.halvo.DistributedNotificationCenter.Notification",
                "'" + name + "'", userInfo ? "true" : "false", userInfo.value_or("@a{sv} {}")});
  return gdbus.exitCode(std::chrono::seconds(10)) == 0;
}

}  // namespace hv::test
