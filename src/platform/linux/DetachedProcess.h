// DetachedProcess: starts a program that lives apart from the agent.
//
// The program runs with no arguments in a session of its own, its standard
// streams on /dev/null, its working folder "/", an empty signal mask, every
// signal at its default action, and no descriptor of the agent's but those
// three. It is the grandchild of the caller: the child in between exits at
// once and is reaped here, so the program is adopted by the system's reaper
// and never left as the agent's zombie.
#pragma once

#include <sys/types.h>

#include <string>

namespace hv {

class DetachedProcess {
 public:
  // The started process, or why it could not start.
  struct Result {
    // The program's process id; 0 when it did not start.
    pid_t pid = 0;
    // errno of the step that failed (fork, /dev/null or exec); 0 on success.
    int error = 0;
  };

  // Starts the program at `path` (used as it is, no search) and waits until
  // it has replaced the forked image (or failed to). Blocks for that short
  // while only, never for the program itself. Any thread.
  static Result start(const std::string& path);
};

}  // namespace hv
