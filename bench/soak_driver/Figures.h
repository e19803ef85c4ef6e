// Figures: the agent's descriptors, threads and resident memory, read from
// /proc. Any thread; a process that is gone reads as zeros.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace hv::soak {

struct Figures {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  long rssKiB = 0;
  long peakKiB = 0;
};

// The figures of process `pid` now.
Figures figuresOf(pid_t pid);

// One line: "N descriptors, N threads, RSS x MiB (peak y MiB)".
std::string describe(const Figures& figures);

}  // namespace hv::soak
