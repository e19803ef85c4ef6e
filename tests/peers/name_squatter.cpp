// name_squatter: a program that is not the agent holding the agent's name on
// the session bus, as a crashed tool or an impostor would. Takes the name
// (or the one given as its first argument), prints "holding" and serves the
// bus (every call to it fails as unknown) until it is killed.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  const char* name = argc > 1 ? argv[1] : "org.halvo.OutlookPluginAgent";
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    std::fprintf(stderr, "name_squatter: no session bus\n");
    return 1;
  }
  const int taken = sd_bus_request_name(bus, name, 0);
  if (taken < 0) {
    std::fprintf(stderr, "name_squatter: %s\n", std::strerror(-taken));
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return 1;
    if (processed == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
