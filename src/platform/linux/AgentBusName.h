// AgentBusName: the well-known name that makes the agent one per user.
//
// The agent asks the session bus for org.halvo.OutlookPluginAgent without
// queueing and without letting anyone replace it: the first agent keeps the
// name for as long as its connection lives, and a second one learns at once
// that the name is taken.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/DBusConnection.h"

namespace hv {

class AgentBusName {
 public:
  static constexpr const char* kName = "org.halvo.OutlookPluginAgent";

  enum class Outcome { Owned, Taken, NoBus };

  struct Claim {
    Outcome outcome = Outcome::NoBus;
    // The connection that owns the name (Owned; the name goes with it), or
    // that found it taken, to ask who holds it (Taken).
    std::unique_ptr<DBusConnection> connection;
    // Why the bus could not be reached or refused (NoBus only).
    std::string error;
  };

  // Connects to the session bus and asks for `name`. Blocks for the bus's
  // answers; any thread. Answers Taken when another connection owns the
  // name, NoBus when the bus cannot be reached or refuses the request.
  static Claim claim(const std::string& name);
};

}  // namespace hv
