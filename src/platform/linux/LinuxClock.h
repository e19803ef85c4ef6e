// LinuxClock: the system's wall clock.
#pragma once

#include "base/Clock.h"

namespace hv {

class LinuxClock : public Clock {
 public:
  // Seconds since 1970 from CLOCK_REALTIME. Any thread; never blocks; answers
  // 0 if the clock cannot be read.
  double now() const override;
};

}  // namespace hv
