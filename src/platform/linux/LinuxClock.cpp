/*
 * Reads the wall clock with clock_gettime and folds its seconds and nanoseconds into one double.
 */
#include "platform/linux/LinuxClock.h"

#include <time.h>

namespace hv {

double LinuxClock::now() const {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace hv
