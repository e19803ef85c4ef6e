// AgentStatusQuery: asks the running agent for its status object's
// properties (DBusAgentStatus), as hvhelper status does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/Value.h"
#include "platform/linux/BusNameHolder.h"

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
    // What went wrong (NoBus only); when something holds the name but did
    // not answer as an agent, the text says who.
    std::string error;
    // The connection that answered (Answered), or that holds the name when
    // the call failed: its process id and command, asked of the bus.
    BusNameHolder holder;
  };

  // Calls GetAll on the agent's well-known name, without starting anything
  // on the bus's behalf, then asks the bus for the answering connection's
  // process. Blocks for the round trips, the call at most 5 s; any thread.
  // NotRunning when no agent owns the name; NoBus when the bus cannot be
  // reached or the call fails otherwise.
  static Answer ask();
};

}  // namespace hv
