// connectPlugin: a plug-in's connection to an agent's socket, for
// end-to-end tests.
#pragma once

#include <chrono>
#include <string>

namespace hv::test {

// Connects to the socket at `path`, trying again every 20 ms until it
// listens or `limit` has passed; the descriptor, or -1.
int connectPlugin(const std::string& path,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace hv::test
