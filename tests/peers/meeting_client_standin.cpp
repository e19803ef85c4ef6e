// meeting_client_standin: the meeting client HalvoDesk for the end-to-end
// tests, copied to "HalvoDesk.app/Contents/MacOS/HalvoDesk"; also a plain
// observer of any notifications.
//
//   meeting_client_standin [<record folder> [<name>...]]
//
// Observes the names given (by default the ones the meeting client observes:
// "HalvoOutlookPluginToHalvoVideoClient" and
// "Noti_ActivateHalvoApplicationExternally") on the session bus and writes
// each notification it receives to the record folder (by default
// "<its own executable>.record") as "<n>.plist", numbered from 1 in order of
// arrival: an XML property list {name, userInfo (when present)}, written
// whole in one step. Once its observations are in effect it writes
// "started-<pid>". Runs until SIGTERM.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ipc/ChannelNames.h"
#include "platform/PropertyListFile.h"
#include "platform/linux/LinuxPlatform.h"

namespace {

// Posted to itself: once it comes back, every observation made before it
// is in effect on the bus.
constexpr const char* kProbe = "MeetingClientStandIn.Probe";

}  // namespace

int main(int argc, char* argv[]) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return 1;
  const std::string record = argc > 1 ? argv[1] : self.string() + ".record";
  std::vector<std::string> names(argv + std::min(argc, 2), argv + argc);
  if (argc <= 2) names = {hv::kPluginToClient, hv::kActivateClientExternally};
  fs::create_directories(record, error);

  std::string failure;
  auto platform = hv::LinuxPlatform::create(&failure);
  if (!platform) return 1;
  hv::NotificationCenter& center = *platform->platform().distributedCenter;

  int received = 0;
  for (const std::string& name : names) {
    center.addObserver(&received, name, [&](const hv::Notification& notification) {
      hv::Dictionary entry{{"name", notification.name}};
      if (notification.userInfo) entry.set("userInfo", *notification.userInfo);
      hv::plist::writeXMLFile(record + "/" + std::to_string(++received) + ".plist",
                              hv::Value(std::move(entry)));
    });
  }
  bool started = false;
  center.addObserver(&record, kProbe, [&](const hv::Notification&) {
    if (std::exchange(started, true)) return;
    std::ofstream(record + "/started-" + std::to_string(getpid()));
  });
  center.postNotification(kProbe, std::nullopt);
  return platform->runLoop().run();
}
