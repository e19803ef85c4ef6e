// Shell command runner: runs a command text as one command line of /bin/sh.
// The runner adds no quoting: callers quote what they put into the text.
#pragma once

#include <optional>
#include <string>

namespace hv {

// Runs `command` with "/bin/sh -c", standard output on a pipe, everything
// else inherited. Blocks until the output has ended (every holder of it has
// closed it), with no time limit; does not wait for the shell's exit.
// Answers the output as text ("" for none), nullopt when it is not valid
// UTF-8 or the shell cannot be started. Any thread.
std::optional<std::string> runAsCommand(const std::string& command);

// Runs `command` with "/bin/sh -c" and every stream inherited, waits for its
// exit and answers its termination status: the exit code (0: success), or
// the number of the signal that ended the shell; -1 when the shell cannot be
// started. Blocks for as long as the command runs, with no time limit. Any
// thread. Nothing in the agent or its tools calls this today; kept for its
// callers' interface.
int runAsCommand_ret(const std::string& command);

}  // namespace hv
