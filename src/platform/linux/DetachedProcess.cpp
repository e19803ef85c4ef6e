#include "platform/linux/DetachedProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/Pipe.h"

extern char** environ;

namespace hv {

namespace {

// What the child in between and the program's process report on the pipe.
// Each record is written whole (far below PIPE_BUF), in any order.
struct Report {
  pid_t pid;
  int error;
};

void report(int fd, pid_t pid, int error) {
  const Report record{pid, error};
  while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

void resetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the program's process, before exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(const char* path, int reportFd) {
  char* const arguments[] = {const_cast<char*>(path), nullptr};
  if (reportFd <= STDERR_FILENO) reportFd = ::fcntl(reportFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::setsid();
  resetSignals();
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    report(reportFd, ::getpid(), errno);
    ::_exit(127);
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null, fd);
  if (null > STDERR_FILENO) ::close(null);
  if (::chdir("/") != 0) {
    report(reportFd, ::getpid(), errno);
    ::_exit(127);
  }
  // Every other descriptor closes at exec; the report pipe stays open until
  // then, so a failed exec can still be told.
  ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, arguments, environ);
  report(reportFd, ::getpid(), errno);
  ::_exit(127);
}

}  // namespace

DetachedProcess::Result DetachedProcess::start(const std::string& path) {
  Pipe reports = Pipe::make(O_CLOEXEC);
  if (!reports.readEnd) return {0, errno};
  const pid_t middle = ::fork();
  if (middle < 0) return {0, errno};
  if (middle == 0) {
    reports.readEnd.reset();
    const pid_t program = ::fork();
    if (program == 0) becomeProgram(path.c_str(), reports.writeEnd.get());
    report(reports.writeEnd.get(), program < 0 ? 0 : program, program < 0 ? errno : 0);
    ::_exit(0);
  }
  reports.writeEnd.reset();
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Both reports carry the program's id; an error in either wins.
  Result result;
  Report record{};
  for (;;) {
    const ssize_t n = ::read(reports.readEnd.get(), &record, sizeof record);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof record)) break;
    if (record.pid > 0) result.pid = record.pid;
    if (record.error != 0) result.error = record.error;
  }
  if (result.error == 0 && result.pid == 0) result.error = ECHILD;
  if (result.error != 0) result.pid = 0;
  return result;
}

}  // namespace hv
