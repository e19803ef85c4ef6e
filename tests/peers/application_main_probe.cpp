// application_main_probe: an application whose delegate only reports its
// calls, for the tests of the application main routine. Prints "launched"
// (with whether a platform with a distributed centre is installed) and
// "terminating".
#include <cstdio>
#include <memory>

#include "platform/Platform.h"
#include "platform/linux/ApplicationMain.h"

namespace {

class ProbeDelegate : public hv::ApplicationDelegate {
 public:
  void applicationDidFinishLaunching(const hv::Notification& notification) override {
    hv::Platform* platform = hv::installedPlatform();
    const bool ready = platform && platform->distributedCenter && platform->runLoop;
    std::printf("launched %s %s\n", notification.name.c_str(), ready ? "platform" : "none");
    std::fflush(stdout);
  }
  void applicationWillTerminate(const hv::Notification& notification) override {
    std::printf("terminating %s\n", notification.name.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  return hv::NSApplicationMain(argc, argv, [] { return std::make_unique<ProbeDelegate>(); });
}
