// IntrudingPlugins: plug-ins that do not behave, one every 4-12 s: one
// vanishes in the middle of a write (after envelopes that must still
// arrive), writes garbage or a text too long for the agent, or, from a
// minute on and every 90 s, stops reading for 20 s once the agent serves it.
// run() blocks its own thread until the run stops.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Ledger.h"
#include "PluginConnection.h"

namespace hv::soak {

class IntrudingPlugins {
 public:
  IntrudingPlugins(std::string socketPath, Ledger& ledger, unsigned seed);

  void run();

 private:
  std::vector<std::int64_t> writeOut(PluginConnection& connection);
  void vanish();
  void garbage();
  void oversize();
  void stuck();

  std::string socketPath_;
  Ledger& ledger_;
  std::mt19937 random_;
};

}  // namespace hv::soak
