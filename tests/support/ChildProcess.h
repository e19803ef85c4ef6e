// ChildProcess: a program a test starts and is sure to end. On destruction
// the child is killed (SIGKILL) and reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv::test {

class ChildProcess {
 public:
  struct Options {
    // Where the child starts; the test's own folder when empty.
    std::string workingFolder;
    // Whether the child's standard input is a pipe that input() writes
    // (false when left out).
    bool pipeInput;
  };

  // Starts `program` with argv[0] = `program` followed by `arguments`.
  // pid() is 0 when it could not start.
  explicit ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {},
                        const Options& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The write end of the child's input pipe, or -1.
  int input() const { return input_; }

  // Sends SIGKILL without reaping: the child stays a zombie until reap().
  void kill();
  // Waits for the child to end and reaps it.
  void reap();

 private:
  pid_t pid_ = 0;
  int input_ = -1;
};

}  // namespace hv::test
