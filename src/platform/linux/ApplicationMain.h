// ApplicationMain: the application main routine of the agent and the tools.
#pragma once

#include <functional>
#include <memory>

#include "platform/ApplicationDelegate.h"

namespace hv {

inline constexpr const char* NSApplicationDidFinishLaunchingNotification =
    "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* NSApplicationWillTerminateNotification =
    "NSApplicationWillTerminateNotification";

// Makes the Linux platform and installs it, makes the delegate with
// `makeDelegate` and calls its applicationDidFinishLaunching, runs the main
// run loop until SIGTERM or SIGINT (or a stop()), ends the sending queue
// (a send still waiting for its target ends at once), calls
// applicationWillTerminate and answers 0. The platform and the delegate are
// never destroyed: they live until the process ends. A write to a closed
// pipe or socket fails with EPIPE instead of ending the process. Blocks for
// the life of the application; call it on the main thread, first. When the
// session bus cannot be reached it says so on standard error and answers 1
// without making the delegate. `argv` is not read beyond the program's name.
int NSApplicationMain(int argc, char* argv[],
                      std::function<std::unique_ptr<ApplicationDelegate>()> makeDelegate);

}  // namespace hv
