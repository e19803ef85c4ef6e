#include "platform/linux/ApplicationMain.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/ThreadChecker.h"
#include "platform/linux/AgentBusName.h"
#include "platform/linux/DBusAgentStatus.h"
#include "platform/linux/LinuxPlatform.h"

namespace hv {

namespace {

// Exports the status object on the name's connection and installs it as the
// platform's status; without it when sd-bus refuses.
void exportStatus(const char* program, LinuxPlatform& platform,
                  std::unique_ptr<DBusConnection> connection, const std::string& version) {
  static DBusAgentStatus* status =
      DBusAgentStatus::create(platform.runLoop(), std::move(connection), version,
                              platform.systemInfo().versionText())
          .release();
  if (status == nullptr) {
    std::fprintf(stderr, "%s: cannot export the status object; going on without it\n", program);
    return;
  }
  platform.platform().status = &status->record();
}

}  // namespace

int NSApplicationMain(int argc, char* argv[],
                      std::function<std::unique_ptr<ApplicationDelegate>()> makeDelegate,
                      const std::optional<SessionBusPresence>& presence) {
  HV_CHECK_MAIN_THREAD("NSApplicationMain");
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "hOutlookPluginAgent";
  AgentBusName::Claim claim;
  if (presence) {
    claim = AgentBusName::claim(presence->wellKnownName);
    if (claim.outcome == AgentBusName::Outcome::Taken) {
      std::fprintf(stderr, "%s: another agent of this user is running (it holds %s); exiting\n",
                   program, presence->wellKnownName.c_str());
      return kExitAlreadyRunning;
    }
    if (claim.outcome == AgentBusName::Outcome::NoBus) {
      std::fprintf(stderr, "%s: %s\n", program, claim.error.c_str());
      return kExitCannotStart;
    }
  }
  std::string error;
  // Kept here for the rest of the process, never destroyed: handlers and
  // other threads may use them until the very end.
  static LinuxPlatform* platform = LinuxPlatform::create(&error).release();
  if (platform == nullptr) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return kExitCannotStart;
  }
  if (presence) exportStatus(program, *platform, std::move(claim.connection), presence->version);
  ::signal(SIGPIPE, SIG_IGN);
  static ApplicationDelegate* delegate = makeDelegate().release();
  delegate->applicationDidFinishLaunching({NSApplicationDidFinishLaunchingNotification, {}});
  platform->runLoop().run();
  platform->stopSending();
  delegate->applicationWillTerminate({NSApplicationWillTerminateNotification, {}});
  return kExitNormally;
}

}  // namespace hv
