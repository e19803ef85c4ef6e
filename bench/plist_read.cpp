// Reads one property-list file the way the agent reads its files
// (plist::readFile) and prints how many values it holds and how long the
// read took; bench/plist_memory.sh runs it for peak memory against python3's
// plistlib.
//
//   bench_plist_read FILE [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PropertyListFile.h"

namespace {

// Every value the tree holds, containers included, keys not.
std::size_t countValues(const hv::Value& value) {
  std::size_t count = 1;
  if (const hv::Array* array = value.asArray())
    for (const hv::Value& element : *array) count += countValues(element);
  if (const hv::Dictionary* dictionary = value.asDictionary())
    for (const auto& entry : *dictionary) count += countValues(entry.second);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
  double best = 0;
  std::size_t values = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<hv::Value> value = hv::plist::readFile(argv[1], 1ull << 30);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!value) {
      std::printf("none\n");
      return 1;
    }
    values = countValues(*value);
    if (i == 0 || seconds < best) best = seconds;
  }
  std::printf("%zu values, read in %.1f ms\n", values, best * 1000);
  return 0;
}
