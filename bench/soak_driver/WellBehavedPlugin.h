// WellBehavedPlugin: the plug-in that keeps every rule. It connects, sends
// an envelope every kEnvelopeInterval and reads the agent's messages for
// 5-20 s (pausing its reading for 2-4 s in one session of three), then
// closes cleanly: it waits for a reply posted after it decided to close,
// stops writing, and reads until the agent ends the connection. Every
// envelope it writes whole and every reply it gets go to the ledger. run()
// blocks its own thread until the run stops.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Ledger.h"
#include "PluginConnection.h"

namespace hv::soak {

class WellBehavedPlugin {
 public:
  WellBehavedPlugin(std::string socketPath, Ledger& ledger, unsigned seed);

  // Runs sessions one after the other until the run stops.
  void run();

 private:
  struct State {
    std::unique_ptr<PluginConnection> connection;
    std::int64_t conn = 0;
    std::vector<std::int64_t> replies;
    std::int64_t corrupted = 0;
    bool ended = false;      // the agent ended the connection
    bool lateNoted = false;  // a late reply has been noted
  };

  void session();
  void exchange(State& state, bool reading, Clock::duration limit);
  void receive(State& state);
  void close(State& state);

  std::string socketPath_;
  Ledger& ledger_;
  std::mt19937 random_;
};

}  // namespace hv::soak
