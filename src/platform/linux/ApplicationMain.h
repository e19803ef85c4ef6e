// ApplicationMain: the application main routine of the agent and the tools.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ApplicationDelegate.h"

namespace hv {

inline constexpr const char* NSApplicationDidFinishLaunchingNotification =
    "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* NSApplicationWillTerminateNotification =
    "NSApplicationWillTerminateNotification";

// The exit statuses of NSApplicationMain.
inline constexpr int kExitNormally = 0;
inline constexpr int kExitCannotStart = 1;
inline constexpr int kExitAlreadyRunning = 3;

// What an application that is one per user shows on the session bus.
struct SessionBusPresence {
  // The well-known name it holds for its whole run (AgentBusName).
  std::string wellKnownName;
  // The version its status object reports (DBusAgentStatus).
  std::string version;
};

// With `presence`, first takes its well-known name on the session bus; when
// another process holds it, writes one line on standard error saying who
// (the holder's process id and command, asked of the bus, and whether it
// answers its status object's Version as an agent does) and answers
// kExitAlreadyRunning, before anything else is made. Then makes the Linux
// platform and installs it, with `presence`, exports the status object on
// the name's connection as the platform's status (without the object when
// sd-bus refuses it, saying so on standard error) and raises the soft
// descriptor limit to the hard one. Makes the delegate with `makeDelegate`
// and calls its applicationDidFinishLaunching, runs the main run loop until
// SIGTERM or SIGINT (or a stop()), ends the sending queue (a send still
// waiting for its target ends at once), calls applicationWillTerminate,
// destroys the delegate (its teardown) and answers kExitNormally. The
// platform and the status object are never destroyed: they live until the
// process ends. Lines on standard error begin with the program's name
// (argv[0] without its folders). A write to a closed pipe or socket fails with EPIPE instead
// of ending the process. Blocks for the life of the application; call it on
// the main thread, first. When the session bus cannot be reached it says so
// on standard error and answers kExitCannotStart without making the
// delegate; so it does when another platform service cannot be made.
// `argv` is not read beyond the program's name.
int NSApplicationMain(int argc, char* argv[],
                      const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate,
                      const std::optional<SessionBusPresence>& presence = std::nullopt);

}  // namespace hv
