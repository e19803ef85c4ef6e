// ChildProcess: a program a test starts and is sure to end. On destruction
// the child is ended (SIGKILL unless the options say otherwise) and reaped.
// Made, used and ended on one thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

class ChildProcess {
 public:
  struct Options {
    // Where the child starts; the test's own folder when empty.
    std::string workingFolder;
    // Whether the child's standard input is a pipe that input() writes.
    bool pipeInput = false;
    // Variables set over the test's environment for the child.
    std::map<std::string, std::string> environment;
    // Whether the child leads a process group of its own, so that its end
    // also ends what it started (a script's sleep), which would otherwise
    // hold the test runner's output open. Signals then go to the group.
    bool ownGroup = true;
    // What destruction sends: SIGKILL, or a signal the child may handle
    // (followed by SIGKILL when it has not ended after 5 s).
    int endSignal = SIGKILL;
  };

  // Starts `program` with argv[0] = `program` followed by `arguments`.
  // pid() is 0 when it could not start.
  explicit ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {});
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The child's pid; 0 when it did not start or has been reaped.
  pid_t pid() const { return pid_; }
  // The write end of the child's input pipe, or -1.
  int input() const { return input_; }

  // Sends SIGKILL without reaping: the child stays a zombie until reap().
  void kill();
  // Waits for the child to end and reaps it. Blocks.
  void reap();
  // Sends `signal`, waits up to 5 s for the child to end (then sends
  // SIGKILL), reaps it and answers its wait status; 0 when it was not
  // running. Blocks.
  int end(int signal);
  // The wait status once the child has ended by itself within `limit`
  // (then reaped); nullopt while it runs. Blocks up to `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

 private:
  void send(int signal) const;

  pid_t pid_ = 0;
  int input_ = -1;
  bool ownGroup_ = true;
  int endSignal_ = SIGKILL;
};

}  // namespace hv::test
