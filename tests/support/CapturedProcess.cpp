/*
 * Starts a child with posix_spawnp whose output goes into a pipe, and reads that pipe on demand
 * into output_. readSome is the only reader: waitForOutput, nextLine and waitForExit each loop
 * over it against a deadline, so output_ only grows and nextLine cuts lines from it at lineStart_.
 * waitForExit reaps the child and clears pid_, after which signal and the destructor leave it
 * alone.
 */
#include "support/CapturedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/ChildEnvironment.h"

namespace hv::test {

CapturedProcess::CapturedProcess(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment,
                                 Streams streams) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of the child except where dup2 places it; when pipe2 fails, pid_
  // stays 0 and output_fd_ stays -1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const ChildEnvironment envp(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (streams == Streams::OutputAndErrors)
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  const int spawned =
      posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.entries());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With the write end closed just above, the parent holds no writer, so reads see end of output
  // once the child's copies close.
  output_fd_ = fds[0];
  // A failed spawn still keeps the read end, which then reads end of output at once.
  if (spawned != 0) pid_ = 0;
}

CapturedProcess::~CapturedProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_fd_ >= 0) ::close(output_fd_);
}

bool CapturedProcess::readSome(std::chrono::milliseconds timeout) {
  pollfd entry{output_fd_, POLLIN, 0};
  // A zero timeout only checks for data already waiting; poll errors and timeouts both answer
  // false.
  if (output_fd_ < 0 || ::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t count = ::read(output_fd_, buffer, sizeof buffer);
  if (count <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

bool CapturedProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked once more so text that came with the last read still counts.
    if (left.count() <= 0 || !readSome(left)) return output_.find(text) != std::string::npos;
  }
  return true;
}

std::optional<std::string> CapturedProcess::nextLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A trailing piece with no line break is never answered.
    if (const auto end = output_.find('\n', lineStart_); end != std::string::npos) {
      std::string line = output_.substr(lineStart_, end - lineStart_);
      lineStart_ = end + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return std::nullopt;
  }
}

void CapturedProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> CapturedProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Cleared so signal() and the destructor do not touch a reaped pid that may be reused.
  pid_ = 0;
  // Drains whatever is still buffered in the pipe without waiting.
  while (readSome(std::chrono::milliseconds(0))) {
  }
  return status;
}

std::optional<int> CapturedProcess::exitCode(std::chrono::milliseconds timeout) {
  const std::optional<int> status = waitForExit(timeout);
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

}  // namespace hv::test
