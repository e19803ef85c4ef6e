#include "platform/linux/ApplicationMain.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ThreadChecker.h"
#include "platform/linux/AgentBusName.h"
#include "platform/linux/BusNameHolder.h"
#include "platform/linux/DBusAgentStatus.h"
#include "platform/linux/DescriptorLimit.h"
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

// The program's name: argv[0] without its folders.
std::string programName(int argc, char* argv[]) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "hOutlookPluginAgent";
  const char* slash = std::strrchr(argv[0], '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : argv[0];
}

// The line for a name that another connection holds: who holds it, and
// whether it answers as an agent.
std::string takenLine(const std::string& program, const std::string& name,
                      DBusConnection& connection) {
  const BusNameHolder holder = BusNameHolder::of(connection.bus(), name);
  if (const std::optional<std::string> version = holder.agentVersion(connection.bus()))
    return program + ": another agent of this user is running (it holds " + name +
           "): " + holder.description() + ", agent version " + *version + "; exiting";
  return program + ": " + name + " is held by " + holder.description() +
         ", which does not answer as an agent (no Version on " + DBusAgentStatus::kObjectPath +
         "); exiting";
}

}  // namespace

int NSApplicationMain(int argc, char* argv[],
                      const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate,
                      const std::optional<SessionBusPresence>& presence) {
  HV_CHECK_MAIN_THREAD();
  const std::string name = programName(argc, argv);
  const char* program = name.c_str();
  AgentBusName::Claim claim;
  if (presence) {
    claim = AgentBusName::claim(presence->wellKnownName);
    if (claim.outcome == AgentBusName::Outcome::Taken) {
      std::fprintf(stderr, "%s\n",
                   takenLine(name, presence->wellKnownName, *claim.connection).c_str());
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
  if (presence) {
    exportStatus(program, *platform, std::move(claim.connection), presence->version);
    const std::string raised = DescriptorLimit::raiseToHardLimit();
    if (!raised.empty()) std::fprintf(stderr, "%s: %s\n", program, raised.c_str());
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<ApplicationDelegate> delegate = makeDelegate();
  delegate->applicationDidFinishLaunching({NSApplicationDidFinishLaunchingNotification, {}});
  platform->runLoop().run();
  platform->stopSending();
  delegate->applicationWillTerminate({NSApplicationWillTerminateNotification, {}});
  // Its teardown ends what it started (the socket server, whose socket file
  // goes with it); the loop has ended and the sending thread is joined, so
  // nothing reaches the delegate any more.
  delegate.reset();
  return kExitNormally;
}

}  // namespace hv
