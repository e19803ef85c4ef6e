/*
 * Runs a repeating timer as a one-shot sd-event time source that re-arms itself after each tick.
 * schedule() builds a State holding the interval, the callback and the source, and passes the raw
 * State as the source's userdata. onElapsed() calls the callback and then rearm(), unless the
 * source was dropped meanwhile. invalidate() drops the source, which ends the ticks, and the
 * LinuxTimer handle shares the State.
 */
#include "platform/linux/LinuxTimer.h"

#include <algorithm>
#include <cstdint>

#include "base/ThreadChecker.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

namespace {

using std::chrono::microseconds;

// How late sd-event may wake for a deadline. Its default (250 ms) is far too
// coarse for a half-second timer.
constexpr std::uint64_t kAccuracyUsec = 1000;
// With this floor, rearm()'s next deadline always lies past the current time, even for a zero or
// negative interval.
constexpr microseconds kShortestInterval{100};

}  // namespace

struct LinuxTimer::State : std::enable_shared_from_this<State> {
  std::uint64_t intervalUsec = 0;
  std::function<void()> fire;
  EventSource source;
  // Bound to the loop's thread, where schedule() runs.
  HV_THREAD_CHECKER(loopThread);

  static int onElapsed(sd_event_source* source, std::uint64_t deadline, void* userdata);
  void rearm(std::uint64_t lastDeadline);
};

int LinuxTimer::State::onElapsed(sd_event_source*, std::uint64_t deadline, void* userdata) {
  // Keeps the State alive through fire(), which may drop the last handle and so reset the source.
  const std::shared_ptr<State> state = static_cast<State*>(userdata)->shared_from_this();
  state->fire();
  if (state->source) state->rearm(deadline);
  return 0;
}

void LinuxTimer::State::rearm(std::uint64_t lastDeadline) {
  const std::uint64_t now = LinuxRunLoop::monotonicNowUsec();
  std::uint64_t next = lastDeadline + intervalUsec;
  // Example: with an interval of 500000, a last deadline of 1000000 and now at 1700000, 1500000
  // has already passed, so the next deadline is 2200000.
  if (next <= now) next = now + intervalUsec;
  sd_event_source_set_time(source.get(), next);
  // A ONESHOT source disables itself when it is dispatched, so each tick has to re-enable it.
  sd_event_source_set_enabled(source.get(), SD_EVENT_ONESHOT);
}

std::shared_ptr<LinuxTimer> LinuxTimer::schedule(sd_event* event, std::chrono::nanoseconds interval,
                                                 std::function<void()> fire) {
  auto state = std::make_shared<State>();
  // duration_cast truncates, so 1500 ns becomes 1 µs and is then raised to 100 µs.
  const auto usec = std::max(std::chrono::duration_cast<microseconds>(interval), kShortestInterval);
  state->intervalUsec = static_cast<std::uint64_t>(usec.count());
  state->fire = std::move(fire);
  sd_event_source* source = nullptr;
  const int added = sd_event_add_time(event, &source, CLOCK_MONOTONIC,
                                      LinuxRunLoop::monotonicNowUsec() + state->intervalUsec,
                                      kAccuracyUsec, &State::onElapsed, state.get());
  if (added < 0) return nullptr;
  state->source.reset(source);
  return std::shared_ptr<LinuxTimer>(new LinuxTimer(std::move(state)));
}

LinuxTimer::LinuxTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

LinuxTimer::~LinuxTimer() { invalidate(); }

void LinuxTimer::invalidate() {
  HV_CHECK_THREAD(state_->loopThread);
  state_->source.reset();
}

bool LinuxTimer::isValid() const { return state_->source != nullptr; }

}  // namespace hv
