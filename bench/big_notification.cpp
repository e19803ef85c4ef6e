// bench_big_notification: posts one distributed notification of a chosen size
// on the session bus, for bench/notification_flood.sh.
//
//   bench_big_notification NAME text BYTES     content: one text of BYTES bytes
//   bench_big_notification NAME array COUNT    content: an array of COUNT integers
//
// The user info is {"actionId": "1", "content": ...}, sent as the distributed
// centre's signal (body sba{sv}). It is followed on the same connection, so in
// this order for every observer, by NAME with {"actionId": "2", "content":
// "small"}. Exits 0 once the bus has taken both, 1 on any failure (with a
// message on standard error).
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/DBusNotificationCenter.h"

namespace {

using hv::DBusNotificationCenter;

bool appendText(sd_bus_message* message, std::size_t bytes) {
  const std::string text = bytes == 0 ? "small" : std::string(bytes, 'a');
  return sd_bus_message_append(message, "v", "s", text.c_str()) >= 0;
}

bool appendIntegers(sd_bus_message* message, std::size_t count) {
  if (sd_bus_message_open_container(message, 'v', "av") < 0 ||
      sd_bus_message_open_container(message, 'a', "v") < 0)
    return false;
  for (std::size_t i = 0; i < count; ++i)
    if (sd_bus_message_append(message, "v", "x", static_cast<std::int64_t>(i)) < 0) return false;
  return sd_bus_message_close_container(message) >= 0 &&
         sd_bus_message_close_container(message) >= 0;
}

// The signal NAME with {"actionId": ACTION, "content": <kind of size>}.
sd_bus_message* build(sd_bus* bus, const char* name, const char* action, const std::string& kind,
                      std::size_t size) {
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_signal(bus, &message, DBusNotificationCenter::kObjectPath,
                                DBusNotificationCenter::kInterface,
                                DBusNotificationCenter::kMember) < 0)
    return nullptr;
  const bool built = sd_bus_message_append(message, "sb", name, 1) >= 0 &&
                     sd_bus_message_open_container(message, 'a', "{sv}") >= 0 &&
                     sd_bus_message_append(message, "{sv}", "actionId", "s", action) >= 0 &&
                     sd_bus_message_open_container(message, 'e', "sv") >= 0 &&
                     sd_bus_message_append_basic(message, 's', "content") >= 0 &&
                     (kind == "text" ? appendText(message, size) : appendIntegers(message, size)) &&
                     sd_bus_message_close_container(message) >= 0 &&
                     sd_bus_message_close_container(message) >= 0;
  if (!built) return sd_bus_message_unref(message);
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[2]) != "text" && std::string(argv[2]) != "array")) {
    std::fprintf(stderr, "usage: %s NAME text|array SIZE\n", argv[0]);
    return 1;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    std::fprintf(stderr, "cannot reach the session bus\n");
    return 1;
  }
  sd_bus_message* huge = build(bus, argv[1], "1", argv[2], std::strtoull(argv[3], nullptr, 10));
  sd_bus_message* small = build(bus, argv[1], "2", "text", 0);
  const bool sent = huge && small && sd_bus_send(bus, huge, nullptr) >= 0 &&
                    sd_bus_send(bus, small, nullptr) >= 0 && sd_bus_flush(bus) >= 0;
  sd_bus_message_unref(huge);
  sd_bus_message_unref(small);
  sd_bus_flush_close_unref(bus);
  if (!sent) std::fprintf(stderr, "the signal could not be built or sent\n");
  return sent ? 0 : 1;
}
