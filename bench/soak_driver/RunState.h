// What every part of the soak run shares: whether the run is stopping, the
// notes it prints, and waits that end early when it stops or is
// interrupted. Any thread may call these.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "Settings.h"

namespace hv::soak {

// Set when the mix is to end: every peer's loop winds down.
extern std::atomic<bool> stopping;
// Set when the run was interrupted: nothing waits any more.
extern std::atomic<bool> hurrying;
// When the mix began (Clock ticks); notes of faults say how long after.
extern std::atomic<Clock::rep> mixStart;

// Sleeps `span`, or less once the run is stopping; answers whether it is.
// Blocks.
bool pauseFor(Clock::duration span);

double secondsOf(Clock::duration span);

// Prints one line about the run, prefixed with the seconds since the mix
// began.
void note(const std::string& line);

// Whether SIGINT or SIGTERM has come (they are blocked and wait).
bool interruptPending();

// Polls `done` every 20 ms for up to `limit`; NO on time-out or interrupt.
// Blocks.
bool waitUntil(const std::function<bool()>& done, Clock::duration limit);

}  // namespace hv::soak
