/*
 * Starts child programs with posix_spawn. spawn() builds argv and sets the child's descriptors and
 * signal state. runCapturingOutput() points the child's standard output at a pipe, reads it to end
 * of file and then reaps the child. runAndWait() blocks in waitFor() and converts the raw status.
 * Every wait names one process id.
 */
#include "platform/linux/LinuxProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/Pipe.h"
#include "base/Threads.h"

extern char** environ;

namespace hv {

namespace {

// A text that holds a NUL byte would reach the child cut short.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The termination status as the runner reports it.
int statusOf(int raw) { return WIFSIGNALED(raw) ? WTERMSIG(raw) : WEXITSTATUS(raw); }

}  // namespace

std::optional<std::string> LinuxProcessRunner::runCapturingOutput(
    const std::string& program, const std::vector<std::string>& arguments) {
  Pipe output = Pipe::make(O_CLOEXEC);
  if (!output.readEnd) return std::nullopt;

  const std::optional<pid_t> child = spawn(program, arguments, output.writeEnd.get());
  // The child holds its own copy; ours must go, or end of file never comes.
  output.writeEnd.reset();
  if (!child) return std::nullopt;

  // The output can end before the child exits, so reaping comes after the read and must not block.
  std::optional<std::string> text = readToEnd(output.readEnd.get());
  reapWithoutWaiting(*child);
  return text;
}

std::optional<int> LinuxProcessRunner::runAndWait(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  const std::optional<pid_t> child = spawn(program, arguments, -1);
  if (!child) return std::nullopt;
  const std::optional<int> raw = waitFor(*child);
  if (!raw) return std::nullopt;
  // An exit(15) and a death by SIGTERM both answer 15 here.
  return statusOf(*raw);
}

std::optional<pid_t> LinuxProcessRunner::spawn(const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               int outputFd) {
  // A NUL would cut the text short in the child, so the whole spawn is refused instead.
  if (holdsNul(program)) return std::nullopt;
  std::vector<char*> argv;
  // argv[0] is the path itself; the const_cast only fits posix_spawn's signature, and the strings
  // outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    if (holdsNul(argument)) return std::nullopt;
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  // posix_spawn needs argv ended by a null pointer.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }

  bool ready = true;
  // dup2 clears close-on-exec on descriptor 1, so the output survives exec although the pipe was
  // made with O_CLOEXEC.
  if (outputFd >= 0) ready = posix_spawn_file_actions_adddup2(&actions, outputFd, 1) == 0;
  // Closes every descriptor from 3 up, after the dup2, so only 0, 1 and 2 reach the program.
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  // The empty mask and default dispositions undo state the agent's threads carry, such as the
  // SIGTERM and SIGINT that the run loop blocks.
  ready =
      ready && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  pid_t pid = 0;
  const bool started = ready && ::posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                              argv.data(), environ) == 0;
  // Both objects are destroyed whether or not the spawn started.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return std::nullopt;
  return pid;
}

std::optional<std::string> LinuxProcessRunner::readToEnd(int fd) {
  std::string output;
  char buffer[65536];
  for (;;) {
    // A read interrupted by a signal is retried; any other error discards all the output read so
    // far.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return output;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

void LinuxProcessRunner::reapWithoutWaiting(pid_t pid) {
  int raw = 0;
  pid_t reaped;
  do {
    // With WNOHANG, 0 means the child is still running; a negative result after EINTR is retried.
    reaped = ::waitpid(pid, &raw, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  // Reaped now, or not ours to reap (a SIGCHLD set to be ignored reaps it).
  if (reaped != 0) return;
  // If no thread can be made, the caller waits here instead.
  if (!detachNewThread([pid] { waitFor(pid); })) waitFor(pid);
}

std::optional<int> LinuxProcessRunner::waitFor(pid_t pid) {
  int raw = 0;
  for (;;) {
    if (::waitpid(pid, &raw, 0) == pid) return raw;
    // Only EINTR is retried; any other failure answers nullopt.
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace hv
