// outlook_standin: Outlook as far as the agent can tell, for the end-to-end
// tests.
//
//   outlook_standin <record file> <bundle executable>
//                   [--register-after=<ms> [--exit-before-registering]] [--stamp]
//
// Owns "com.microsoft.Outlook" on the session bus and serves HandleEvent on
// /org/halvo/AppleEvent, replying empty. It starts from a copy outside any
// bundle and moves that copy to <bundle executable> (inside
// "Microsoft Outlook.app/Contents/MacOS/") and takes its name as the
// process's short name: the workspace then looks at the process afresh and
// finds Outlook.
//
// By default it does so once it owns the name, so an agent never sees an
// Outlook that it cannot reach yet. With --register-after it is a slow
// Outlook: it becomes Outlook at once and connects to the bus (and owns the
// name) only that many milliseconds later; with --exit-before-registering it
// exits at that time instead, never having connected.
//
// Appends to the record file "ready" once it is Outlook, then one line per
// event: how the event was addressed ("name" when sent to the bus name, "pid"
// when sent to this connection's unique name), its class and identifier.
// With --stamp (for the benchmarks) every line ends with the time it was
// written (CLOCK_MONOTONIC, in ns), and once the name is owned it also
// records "owned <time>", and after the fourth event "roundtrip <ns>", the
// time of one bare call to the bus. SIGTERM ends it.
#include <sys/prctl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr const char* kOutlookBusName = "com.microsoft.Outlook";

const char* recordPath = nullptr;
bool stamped = false;
int eventsReceived = 0;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string fourCharText(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
  return text;
}

void record(const std::string& line) {
  const long long now = monotonicNs();
  if (FILE* file = std::fopen(recordPath, "a")) {
    if (stamped)
      std::fprintf(file, "%s %lld\n", line.c_str(), now);
    else
      std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// One bare call to the bus, timed, recorded.
void recordRoundTrip(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  const long long before = monotonicNs();
  sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetId", nullptr, &reply, "");
  const long long roundTrip = monotonicNs() - before;
  sd_bus_message_unref(reply);
  record("roundtrip " + std::to_string(roundTrip));
}

int handleEvent(sd_bus_message* message, void*, sd_bus_error*) {
  std::uint32_t eventClass = 0;
  std::uint32_t eventID = 0;
  if (sd_bus_message_read(message, "uu", &eventClass, &eventID) < 0) return -EINVAL;
  const char* destination = sd_bus_message_get_destination(message);
  const std::string target = destination == nullptr                           ? "none"
                             : std::strcmp(destination, kOutlookBusName) == 0 ? "name"
                             : destination[0] == ':'                          ? "pid"
                                                                              : destination;
  record(target + " " + fourCharText(eventClass) + " " + fourCharText(eventID));
  ++eventsReceived;
  return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("HandleEvent", "uua{sv}", "", handleEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Moves the running copy into the bundle and takes the bundle executable's
// name as the short name.
bool becomeOutlook(const std::string& bundleExecutable) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return false;
  std::filesystem::rename(self, bundleExecutable, error);
  if (error) return false;
  const std::string name = std::filesystem::path(bundleExecutable).filename().string();
  return prctl(PR_SET_NAME, name.substr(0, 15).c_str()) == 0;
}

// The command line's options.
struct Options {
  std::optional<int> registerAfterMs;
  bool exitBeforeRegistering = false;
  bool stamp = false;
};

std::optional<Options> parseOptions(int argc, char* argv[]) {
  constexpr const char* kRegisterAfter = "--register-after=";
  Options options;
  for (int i = 3; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(kRegisterAfter, 0) == 0)
      options.registerAfterMs = std::atoi(argument.c_str() + std::strlen(kRegisterAfter));
    else if (argument == "--exit-before-registering")
      options.exitBeforeRegistering = true;
    else if (argument == "--stamp")
      options.stamp = true;
    else
      return std::nullopt;
  }
  if (options.exitBeforeRegistering && !options.registerAfterMs) return std::nullopt;
  return options;
}

// Connects, serves the events and owns Outlook's name; answers the bus or
// nullptr.
sd_bus* registerOnTheBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/halvo/AppleEvent", "org.halvo.AppleEvent",
                               kVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, kOutlookBusName, 0) < 0)
    return nullptr;
  if (stamped) record("owned");
  return bus;
}

}  // namespace

int main(int argc, char* argv[]) {
  const auto options = argc >= 3 ? parseOptions(argc, argv) : std::nullopt;
  if (!options) {
    std::fprintf(stderr,
                 "usage: outlook_standin <record file> <bundle executable> "
                 "[--register-after=<ms> [--exit-before-registering]] [--stamp]\n");
    return 2;
  }
  recordPath = argv[1];
  stamped = options->stamp;
  const bool slow = options->registerAfterMs.has_value();
  if (slow) {
    if (!becomeOutlook(argv[2])) {
      std::fprintf(stderr, "outlook_standin: cannot become Outlook\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(*options->registerAfterMs));
    if (options->exitBeforeRegistering) return 0;
  }
  sd_bus* bus = registerOnTheBus();
  if (bus == nullptr || (!slow && !becomeOutlook(argv[2]))) {
    std::fprintf(stderr, "outlook_standin: cannot become Outlook\n");
    return 1;
  }
  record("ready");
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return 1;
    if (stamped && eventsReceived == 4) {
      recordRoundTrip(bus);
      ++eventsReceived;
    }
    if (processed == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
