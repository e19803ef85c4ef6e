// ProcessRunner: starting programs with an argument list.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hv {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Starts `program` with `arguments` (not including argv[0]) and its
  // standard output on a pipe; everything else is inherited. Blocks until
  // every writer of that pipe has closed it and answers all bytes read. Does
  // not wait for the child's exit, yet the child is never left as a zombie.
  // Answers nullopt when the program cannot be started. Any thread.
  virtual std::optional<std::string> runCapturingOutput(
      const std::string& program, const std::vector<std::string>& arguments) = 0;

  // Starts `program` with `arguments` and every stream inherited, waits for
  // its exit and answers its termination status (the exit code, or the
  // number of the signal that ended it). Answers nullopt when the
  // program cannot be started. Any thread.
  virtual std::optional<int> runAndWait(const std::string& program,
                                        const std::vector<std::string>& arguments) = 0;
};

}  // namespace hv
