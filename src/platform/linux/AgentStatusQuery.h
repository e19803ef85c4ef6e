// AgentStatusQuery: asks the running agent for its status object's
// properties (DBusAgentStatus), as hvhelper status does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace hv {

class AgentStatusQuery {
 public:
  enum class Outcome { Answered, NotRunning, NoBus };

  struct Answer {
    Outcome outcome = Outcome::NoBus;
    // The properties in the order the agent lists them (Answered only):
    // texts, booleans, unsigned integers, and a dictionary of unsigned
    // integers for a{st}. Properties of other types are left out.
    std::vector<std::pair<std::string, Value>> properties;
    // What went wrong (NoBus only).
    std::string error;
  };

  // Calls GetAll on the agent's well-known name, without starting anything
  // on the bus's behalf. Blocks for the round trip, at most 5 s; any
  // thread. NotRunning when no agent owns the name; NoBus when the bus
  // cannot be reached or the call fails otherwise.
  static Answer ask();
};

}  // namespace hv
