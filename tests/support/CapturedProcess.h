// CapturedProcess: a program a test starts with its standard output (and,
// unless told otherwise, its standard error) read back through a pipe. On
// destruction the child is killed (SIGKILL) and reaped. Made, used and ended
// on one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

class CapturedProcess {
 public:
  // What the pipe reads: standard output and standard error, or the output
  // only (standard error then stays the test's).
  enum class Streams { OutputAndErrors, OutputOnly };

  // Starts `program` (looked up in PATH when it holds no "/") with argv[0] =
  // `program` followed by `arguments`, in this process's environment with
  // `environment` set over it. pid() is 0 when it could not start.
  explicit CapturedProcess(const std::string& program,
                           const std::vector<std::string>& arguments = {},
                           const std::map<std::string, std::string>& environment = {},
                           Streams streams = Streams::OutputAndErrors);
  ~CapturedProcess();
  CapturedProcess(const CapturedProcess&) = delete;
  CapturedProcess& operator=(const CapturedProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads output until it holds `text` or `timeout` passes; answers whether
  // it does.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // Everything read so far.
  const std::string& output() const { return output_; }
  // The next line of output not yet answered by this call, without its line
  // break; nullopt at the end of the output or once `limit` has passed.
  // Blocks up to `limit`.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

  void signal(int number);
  // Waits up to `timeout` for the child to end, reads the rest of its output
  // and answers its wait status; nullopt when it is still running.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // The exit status once the child has ended normally within `timeout`;
  // nullopt when it is still running or was ended by a signal.
  std::optional<int> exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  // Reads what is there, waiting up to `timeout` for something; NO at the
  // end of the output or on timeout.
  bool readSome(std::chrono::milliseconds timeout);

  pid_t pid_ = 0;
  int output_fd_ = -1;
  std::string output_;
  // Where the line nextLine() answers next starts in output_.
  std::size_t lineStart_ = 0;
};

}  // namespace hv::test
