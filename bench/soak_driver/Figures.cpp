/*
 * Reads a process's open-descriptor count, thread count, and current and peak resident memory from
 * /proc, and formats them as one line. A vanished process gives zeros, since its folders cannot be
 * listed and its status text is empty.
 */
#include "Figures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace hv::soak {

namespace fs = std::filesystem;

namespace {

// Counts directory entries and stops at the first error, so a missing folder counts as 0.
std::size_t entriesIn(const std::string& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++count;
  return count;
}

// Parses the number after "key:", skipping whitespace: "VmRSS:\t 1234 kB" gives 1234. A missing
// key gives 0.
long statusKiB(const std::string& status, const std::string& key) {
  const std::size_t at = status.find(key + ":");
  return at == std::string::npos ? 0
                                 : std::strtol(status.c_str() + at + key.size() + 1, nullptr, 10);
}

}  // namespace

Figures figuresOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {entriesIn(proc + "/fd"), entriesIn(proc + "/task"), statusKiB(status, "VmRSS"),
          statusKiB(status, "VmHWM")};
}

std::string describe(const Figures& figures) {
  char line[160];
  // A result longer than 159 characters is cut short, not overflowed.
  std::snprintf(line, sizeof line, "%zu descriptors, %zu threads, RSS %.1f MiB (peak %.1f MiB)",
                figures.descriptors, figures.threads, figures.rssKiB / 1024.0,
                figures.peakKiB / 1024.0);
  return line;
}

}  // namespace hv::soak
