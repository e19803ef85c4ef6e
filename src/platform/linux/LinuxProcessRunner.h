// LinuxProcessRunner: starts programs with posix_spawn.
//
// What a child gets:
// - the program path as given (no PATH search) and argv[0] equal to it;
// - the agent's environment, working directory, standard input and standard
//   error; standard output either on a pipe or the agent's own;
// - descriptors 0, 1 and 2 only: every other descriptor is closed in the
//   child before the program starts, whether or not it was opened
//   close-on-exec (the runner's own pipe is opened close-on-exec as well);
// - an empty signal mask and every signal at its default action, so that a
//   signal the agent blocks or ignores (SIGPIPE for its sockets, say) does not
//   stay blocked or ignored in the program.
//
// Reaping: runAndWait reaps its child itself. runCapturingOutput answers as
// soon as the output has ended, which can be before the child has exited;
// it reaps the child at once when it has already exited and otherwise hands
// its process id to a detached reaper thread that blocks in waitpid() for
// that one child. The runner never waits for "any child", so it does not
// take the status of children that other parts of the agent started.
#pragma once

#include <sys/types.h>

#include "platform/ProcessRunner.h"

namespace hv {

class LinuxProcessRunner : public ProcessRunner {
 public:
  // Blocks until the output ends; see ProcessRunner. A read error on the
  // pipe answers nullopt as well. Any thread.
  std::optional<std::string> runCapturingOutput(const std::string& program,
                                                const std::vector<std::string>& arguments) override;

  // Blocks until the child exits. Answers its exit code when it exited, or
  // the number of the signal that ended it (9 for SIGKILL); nullopt when it
  // could not be started or its status could not be read. Any thread.
  std::optional<int> runAndWait(const std::string& program,
                                const std::vector<std::string>& arguments) override;

 private:
  // Starts `program` with `arguments`; when `outputFd` is at least 0 the
  // child's standard output is that descriptor. Answers the child's process
  // id, or nullopt when it could not be started. Does not block on the child.
  static std::optional<pid_t> spawn(const std::string& program,
                                    const std::vector<std::string>& arguments, int outputFd);

  // Reads `fd` to end of file, retrying on EINTR. Answers nullopt on a read
  // error. Blocks until every writer has closed the pipe.
  static std::optional<std::string> readToEnd(int fd);

  // Reaps `pid` now when it has exited, else on a detached thread. Does not
  // block the caller (unless no thread can be made; then it waits).
  static void reapWithoutWaiting(pid_t pid);

  // waitpid() for `pid`, retrying on EINTR; answers the raw status or
  // nullopt.
  static std::optional<int> waitFor(pid_t pid);
};

}  // namespace hv
