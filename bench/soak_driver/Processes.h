// The processes of the soak run: starting them, finding them by program,
// and killing what is left. Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv::soak {

// Starts `argv` with the driver's environment, its output and errors
// appended to `logPath`. The child dies with the thread that started it
// (PR_SET_PDEATHSIG), so even a driver killed outright leaves none behind.
// Answers the pid, or 0.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath = "/dev/null");

// The processes whose program lies at `executable`, zombies left out.
std::vector<pid_t> processesRunning(const std::string& executable);

// The processes whose program lies in `folder` or below it.
std::vector<pid_t> processesRunningFrom(const std::string& folder);

// Kills `pids` (the clients the agent launched, stand-ins left behind) and
// waits up to 2 s for them to be gone; those that are the driver's children
// (adopted orphans) are reaped. Blocks.
void killAll(const std::vector<pid_t>& pids);

}  // namespace hv::soak
