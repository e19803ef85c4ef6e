/*
 * Starts child processes with fork and execv, and finds running processes by scanning /proc and
 * reading each entry's exe link. killAll sends SIGKILL to every pid, then polls each one through
 * the shared Reaper until it has been reaped or its exe link is gone, within a single shared 2 s
 * budget.
 */
#include "Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Reaper.h"

namespace hv::soak {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args;
  // The argument vector is built before fork, so the child needs no allocation to exec.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // A failed fork answers 0; the parent gets the child's pid.
  if (pid != 0) return pid < 0 ? 0 : pid;
  // The child: only calls that are safe after fork in a threaded program.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended before prctl took effect, the death signal would never come, so the child
  // exits instead.
  if (::getppid() != parent) ::_exit(127);
  // The signal mask survives exec. Clearing it keeps the program from inheriting the driver's
  // blocked SIGINT and SIGTERM.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  // A failed open, like a failed exec below, ends the child with status 127, which the parent sees
  // as its exit status.
  if (in < 0 || out < 0) ::_exit(127);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::execv(args[0], args.data());
  ::_exit(127);
}

std::vector<pid_t> processesRunning(const std::string& executable) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries are processes. An unreadable exe link, as a zombie's is, gives an empty
    // path that matches no executable.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(entry.path() / "exe", ignored).string() == executable)
      found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<pid_t> processesRunningFrom(const std::string& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::error_code ignored;
    const std::string program = fs::read_symlink(entry.path() / "exe", ignored).string();
    // A program matches when its path starts with the folder and a slash, so the folder /a does
    // not match /ab/x.
    if (program.rfind(folder + "/", 0) == 0)
      found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

void killAll(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  // One 2 s deadline covers all the pids together, not 2 s for each.
  const auto end = Clock::now() + 2s;
  for (pid_t pid : pids) {
    // statusOf reaps ended children, so a child of the driver leaves this loop once it is
    // collected. A pid that is not a child counts as gone once its exe link is gone.
    while (Clock::now() < end && !Reaper::shared().statusOf(pid) &&
           fs::exists("/proc/" + std::to_string(pid) + "/exe"))
      std::this_thread::sleep_for(10ms);
  }
}

}  // namespace hv::soak
