// StatusCommand: `hvhelper status [--json]`, the running agent's status
// object read from the session bus and printed for a person or as JSON.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/Value.h"

namespace hv {

class StatusCommand {
 public:
  // The exit statuses beyond hvhelper's own (0 printed, 2 usage error,
  // 3 the session bus cannot be reached).
  static constexpr int kNotRunning = 4;

  // Asks the agent and prints, on standard output, the process id and
  // command of the connection that answered (ProcessId, Command: 0 and
  // empty when the bus does not tell) and then its properties; "not
  // running" on standard error when no agent holds the name. Answers the
  // exit status. Blocks for the bus round trip (at most 5 s); main thread.
  static int run(const std::vector<std::string>& arguments);

  // The properties, one "Name: value" line each: yes/no for booleans,
  // "(none)" for empty texts, the update check's time in UTC ("never" for
  // 0), and for the dropped messages their total with each reason counted
  // on a line of its own beneath. Does not block.
  static std::string humanReadable(const std::vector<std::pair<std::string, Value>>& properties);
  // The properties as one JSON object, in the same order. Does not block.
  static std::string json(const std::vector<std::pair<std::string, Value>>& properties);
};

}  // namespace hv
