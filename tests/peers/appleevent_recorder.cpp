// appleevent_recorder: an application that receives Apple events on the
// session bus, for the tests.
//
//   appleevent_recorder <bus name | -> [<delay in ms>]
//
// Waits the delay (none by default) before it connects to the bus, as an
// application that is still starting does, then owns the given well-known
// name (none for "-"), serves HandleEvent on
// /org/halvo/AppleEvent, prints "ready <unique name>" once it can be reached
// and then "event <class> <id>" for every event, and replies empty. Events of
// class "fail" are answered with an error, events of class "hang" never.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string fourCharText(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
  return text;
}

int handleEvent(sd_bus_message* message, void*, sd_bus_error* error) {
  std::uint32_t eventClass = 0;
  std::uint32_t eventID = 0;
  if (sd_bus_message_read(message, "uu", &eventClass, &eventID) < 0) return -EINVAL;
  const std::string classText = fourCharText(eventClass);
  std::printf("event %s %s\n", classText.c_str(), fourCharText(eventID).c_str());
  std::fflush(stdout);
  if (classText == "fail") return sd_bus_error_set(error, "org.halvo.Error.Failed", "as asked");
  if (classText == "hang") return 1;
  return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("HandleEvent", "uua{sv}", "", handleEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: appleevent_recorder <bus name | -> [<delay in ms>]\n");
    return 2;
  }
  if (argc == 3) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  sd_bus* bus = nullptr;
  const char* unique = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/halvo/AppleEvent", "org.halvo.AppleEvent",
                               kVtable, nullptr) < 0 ||
      (std::strcmp(argv[1], "-") != 0 && sd_bus_request_name(bus, argv[1], 0) < 0) ||
      sd_bus_get_unique_name(bus, &unique) < 0) {
    std::fprintf(stderr, "appleevent_recorder: cannot serve on the session bus\n");
    return 1;
  }
  std::printf("ready %s\n", unique);
  std::fflush(stdout);
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return 1;
    if (processed == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
