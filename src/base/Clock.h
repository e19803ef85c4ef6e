// Clock: wall-clock time.
#pragma once

namespace hv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC, with fractions. Any thread; never
  // blocks.
  virtual double now() const = 0;
};

}  // namespace hv
