// OutlookRuns: the stand-in Outlooks, one at a time: each starts, stays up
// for 8-16 s after it has registered on the bus, and quits; then the next
// starts after 1-4 s. When the stand-in can start slowly, runs register at
// once, 0.1 s, 2.5 s or 6 s after their start, or exit after 1.5 s without
// ever registering. A run that stayed up its whole time must have received
// the four load events, in order, once; one that never registered, none.
// run() blocks its own thread until the run stops.
#pragma once

#include <array>
#include <random>
#include <string>

#include "Ledger.h"

namespace hv::soak {

class OutlookRuns {
 public:
  // `standin`: the stand-in Outlook's program; `bundleExecutable`: where in
  // Outlook's bundle it moves itself.
  OutlookRuns(std::string standin, std::string scratch, std::string bundleExecutable,
              Ledger& ledger, unsigned seed);

  void run();

 private:
  struct Start {
    int registerAfterMs;  // 0: at once, in the ordinary way
    bool exitsFirst;      // exits at that time instead of registering
  };
  static constexpr std::array<Start, 6> kStarts = {
      {{0, false}, {0, false}, {100, false}, {2500, false}, {6000, false}, {1500, true}}};

  bool takesSlowStarts();
  void oneRun(const Start& start);

  std::string standin_, scratch_, bundleExecutable_;
  Ledger& ledger_;
  std::mt19937 random_;
};

}  // namespace hv::soak
