#include "platform/linux/ApplicationMain.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/ThreadChecker.h"
#include "platform/linux/LinuxPlatform.h"

namespace hv {

int NSApplicationMain(int argc, char* argv[],
                      std::function<std::unique_ptr<ApplicationDelegate>()> makeDelegate) {
  HV_CHECK_MAIN_THREAD("NSApplicationMain");
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "hOutlookPluginAgent";
  std::string error;
  // Kept here for the rest of the process, never destroyed: handlers and
  // other threads may use them until the very end.
  static LinuxPlatform* platform = LinuxPlatform::create(&error).release();
  if (platform == nullptr) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  static ApplicationDelegate* delegate = makeDelegate().release();
  delegate->applicationDidFinishLaunching({NSApplicationDidFinishLaunchingNotification, {}});
  platform->runLoop().run();
  platform->stopSending();
  delegate->applicationWillTerminate({NSApplicationWillTerminateNotification, {}});
  return 0;
}

}  // namespace hv
