// FakeClock: a wall clock that moves only when a test moves it.
#pragma once

#include <atomic>

#include "base/Clock.h"

namespace hv {

class FakeClock : public Clock {
 public:
  explicit FakeClock(double start = 1'800'000'000.0) : now_(start) {}
  double now() const override { return now_.load(); }
  void set(double secondsSince1970) { now_.store(secondsSince1970); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }

 private:
  std::atomic<double> now_;
};

}  // namespace hv
