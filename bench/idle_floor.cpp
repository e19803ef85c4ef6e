// The floor of an idle agent: a program that only runs a half-second
// sd-event timer, with a connection to the session bus attached to the same
// loop and one match on it. bench/agent_idle.sh runs it beside the agent and
// compares their CPU time, wake-ups and private memory.
//
//   build/bench/bench_idle_floor      (runs until SIGTERM)
#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>

namespace {

constexpr std::uint64_t kIntervalUsec = 500'000;

int onTick(sd_event_source* source, std::uint64_t usec, void*) {
  sd_event_source_set_time(source, usec + kIntervalUsec);
  return 0;
}

}  // namespace

int main() {
  sd_event* event = nullptr;
  sd_bus* bus = nullptr;
  if (sd_event_default(&event) < 0 || sd_bus_open_user(&bus) < 0 ||
      sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0)
    return 1;
  sd_bus_add_match(bus, nullptr, "type='signal',interface='org.example.IdleFloor',member='Nothing'",
                   nullptr, nullptr);
  std::uint64_t now = 0;
  sd_event_now(event, CLOCK_MONOTONIC, &now);
  sd_event_source* timer = nullptr;
  sd_event_add_time(event, &timer, CLOCK_MONOTONIC, now + kIntervalUsec, 1000, &onTick, nullptr);
  sd_event_source_set_enabled(timer, SD_EVENT_ON);
  sd_event_add_signal(event, nullptr, SIGTERM | SD_EVENT_SIGNAL_PROCMASK, nullptr, nullptr);
  return sd_event_loop(event) < 0 ? 1 : 0;
}
