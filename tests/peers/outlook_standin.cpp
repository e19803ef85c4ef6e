// outlook_standin: Outlook as far as the agent can tell, for the end-to-end
// tests.
//
//   outlook_standin <record file> <bundle executable>
//
// Owns "com.microsoft.Outlook" on the session bus and serves HandleEvent on
// /org/halvo/AppleEvent, replying empty. It starts from a copy outside any
// bundle and, once it owns the name, moves that copy to <bundle executable>
// (inside "Microsoft Outlook.app/Contents/MacOS/") and takes its name as the
// process's short name: the workspace then looks at the process afresh and
// finds Outlook, so an agent never sees an Outlook that it cannot reach yet.
//
// Appends to the record file "ready" once it is Outlook, then one line per
// event: how the event was addressed ("name" when sent to the bus name, "pid"
// when sent to this connection's unique name), its class and identifier.
// SIGTERM ends it.
#include <sys/prctl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kOutlookBusName = "com.microsoft.Outlook";

const char* recordPath = nullptr;

std::string fourCharText(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
  return text;
}

void record(const std::string& line) {
  if (FILE* file = std::fopen(recordPath, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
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

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: outlook_standin <record file> <bundle executable>\n");
    return 2;
  }
  recordPath = argv[1];
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/halvo/AppleEvent", "org.halvo.AppleEvent",
                               kVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, kOutlookBusName, 0) < 0 || !becomeOutlook(argv[2])) {
    std::fprintf(stderr, "outlook_standin: cannot become Outlook\n");
    return 1;
  }
  record("ready");
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return 1;
    if (processed == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
