/*
 * Starts a program with posix_spawn, optionally in its own process group, in a chosen folder, with
 * a piped standard input and an adjusted environment, and later signals, waits for and reaps it.
 * pid_ is the one record of a live child: reap(), end() and waitForExit() set it to 0 once they
 * reap, and send(), reap(), end() and waitForExit() return early on a pid_ of 0, so a reaped pid
 * is never signalled or waited on again.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/ChildEnvironment.h"
#include "support/Waiting.h"

namespace hv::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : ChildProcess(program, arguments, Options()) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Options& options)
    : ownGroup_(options.ownGroup), endSignal_(options.endSignal) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const ChildEnvironment environment(options.environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  int pipe[2] = {-1, -1};
  // Both pipe ends close on exec; dup2 onto standard input gives the child a copy without that
  // flag, so only its stdin survives into the program.
  if (options.pipeInput && ::pipe2(pipe, O_CLOEXEC) == 0)
    posix_spawn_file_actions_adddup2(&actions, pipe[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup_) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child's own pid its group id, which is why send() can reach the whole
    // group as -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                  environment.entries()) == 0)
    pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its read end, so the child alone holds it; input_ stays -1 when no pipe was
  // made.
  if (pipe[0] >= 0) ::close(pipe[0]);
  input_ = pipe[1];
}

ChildProcess::~ChildProcess() {
  // Closing the write end first lets a child that reads standard input see end of file before it
  // is signalled.
  if (input_ >= 0) ::close(input_);
  if (endSignal_ == SIGKILL) {
    kill();
    reap();
  } else {
    end(endSignal_);
  }
}

void ChildProcess::send(int signal) const {
  if (pid_ > 0) ::kill(ownGroup_ ? -pid_ : pid_, signal);
}

void ChildProcess::kill() { send(SIGKILL); }

void ChildProcess::reap() {
  if (pid_ <= 0) return;
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

int ChildProcess::end(int signal) {
  if (pid_ <= 0) return 0;
  send(signal);
  if (std::optional<int> status = waitForExit(std::chrono::seconds(5))) return *status;
  kill();
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = 0;
  return status;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
    return std::nullopt;
  pid_ = 0;
  return status;
}

}  // namespace hv::test
