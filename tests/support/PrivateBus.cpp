#include "support/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace hv::test {

namespace {

// In the child: the daemon prints its address on the pipe, reads and writes
// nothing else of ours (so it never holds the test runner's output open), and
// dies with the test process even when that one crashes.
[[noreturn]] void execDaemon(int addressPipe, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(addressPipe, STDOUT_FILENO);
  ::dup2(devNull, STDERR_FILENO);
  ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
           "--print-address=1", static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace

PrivateBus::PrivateBus(bool exportAddress) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) execDaemon(pipeFds[1], parent);
  ::close(pipeFds[1]);
  if (pid_ < 0) {
    ::close(pipeFds[0]);
    return;
  }
  std::string line;
  char c;
  while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipeFds[0]);
  address_ = line;
  if (exportAddress && ok()) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      previous_ = old;
      hadPrevious_ = true;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    exported_ = true;
  }
}

PrivateBus::~PrivateBus() {
  if (exported_) {
    if (hadPrevious_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace hv::test
