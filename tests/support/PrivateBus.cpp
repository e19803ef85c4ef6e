#include "support/PrivateBus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace hv::test {

PrivateBus::PrivateBus(bool exportAddress) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                          const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                          const_cast<char*>("--print-address=1"), nullptr};
  const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    pid_ = -1;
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
    if (hadPrevious_) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace hv::test
