// The agent's start-up: the time from its exec to its socket file, against a
// floor program that does only what start-up must (owns a name on the bus
// and binds a socket), measured in the same run, alternately, on a private
// bus, with the machine's processes as they are and with 600 more (sleeping
// processes of the user).
//
//   build/bench/bench_startup [runs]          (default 10 of each)
//   build/bench/bench_startup --floor <path>  (the floor program itself)
//
// Prints the median, shortest and longest of each and the ratio of the
// medians. Goal: at most 2.
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The floor: a bus connection owning a name, and a listening socket at
// `path`; then waits for SIGTERM.
int runFloor(const char* path) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 || sd_bus_request_name(bus, "org.example.StartupFloor", 0) < 0)
    return 1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  ::unlink(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0)
    return 1;
  ::pause();
  return 0;
}

pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void end(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Starts `arguments` and answers the time until `name` is made in `folder`
// (watched by inotify), in microseconds; -1 when it is not made in 5 s.
double timeToFile(const std::vector<std::string>& arguments, const std::string& folder,
                  const std::string& name) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(watch, folder.c_str(), IN_CREATE);
  const auto started = Clock::now();
  const pid_t pid = spawn(arguments);
  double elapsed = -1;
  alignas(inotify_event) char buffer[4096];
  while (Clock::now() - started < std::chrono::seconds(5)) {
    const ssize_t length = ::read(watch, buffer, sizeof buffer);
    if (length <= 0) break;
    bool made = false;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) made = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (made) {
      elapsed = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
      break;
    }
  }
  ::close(watch);
  end(pid);
  return elapsed;
}

struct Figures {
  double median, shortest, longest;
};

Figures figuresOf(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), times.back()};
}

void measure(const char* self, const std::string& agent, const std::string& scratch, int runs,
             const char* label) {
  const std::string home = scratch + "/home";
  const std::string data = home + "/Library/Containers/com.microsoft.Outlook/Data";
  std::vector<double> agentTimes, floorTimes;
  for (int run = 0; run < runs; ++run) {
    const double floor = timeToFile({self, "--floor", data + "/floor.hop"}, data, "floor.hop");
    const double agentTime = timeToFile({agent}, data, "s.hop");
    ::unlink((data + "/s.hop").c_str());
    if (floor > 0) floorTimes.push_back(floor);
    if (agentTime > 0) agentTimes.push_back(agentTime);
    // The agent's name is free again before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (agentTimes.empty() || floorTimes.empty()) {
    std::printf("%s: no socket file was made\n", label);
    return;
  }
  const Figures a = figuresOf(agentTimes), f = figuresOf(floorTimes);
  std::printf("%-28s agent %.2f ms (%.2f-%.2f)  floor %.2f ms (%.2f-%.2f)  ratio of medians %.2f\n",
              label, a.median / 1000, a.shortest / 1000, a.longest / 1000, f.median / 1000,
              f.shortest / 1000, f.longest / 1000, a.median / f.median);
}

std::string loadAverage() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  char line[128] = "";
  if (file) {
    if (!std::fgets(line, sizeof line, file)) line[0] = '\0';
    std::fclose(file);
  }
  return line;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return runFloor(argv[2]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string agent =
      std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent";
  char pattern[] = "/tmp/hv-startup.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;
  fs::create_directories(scratch + "/home/Library/Containers/com.microsoft.Outlook/Data");
  fs::create_directories(scratch + "/root");
  ::setenv("HOME", (scratch + "/home").c_str(), 1);
  ::setenv("HV_SYSTEM_ROOT", (scratch + "/root").c_str(), 1);
  ::setenv("HV_SYSTEM_VERSION", "10.15.7", 1);
  // A private bus.
  const pid_t bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--address=unix:path=" + scratch + "/bus"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + scratch + "/bus").c_str(), 1);

  std::printf("load average before: %s", loadAverage().c_str());
  measure(argv[0], agent, scratch, runs, "machine's processes");
  std::vector<pid_t> sleepers;
  for (int i = 0; i < 600; ++i) sleepers.push_back(spawn({"/bin/sleep", "100000"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  measure(argv[0], agent, scratch, runs, "with 600 more processes");
  std::printf("load average after: %s", loadAverage().c_str());
  for (const pid_t sleeper : sleepers) end(sleeper);
  end(bus);
  fs::remove_all(scratch);
  return 0;
}
