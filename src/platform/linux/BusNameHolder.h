// BusNameHolder: who holds a name on the session bus, as the bus tells it:
// the connection, its process and the process's command; and whether that
// connection answers as the agent does (its status object's Version).
//
// For the line of an agent that finds its name taken, and for hvhelper
// status, which says whose status it shows.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <string>

namespace hv {

class BusNameHolder {
 public:
  // The connection's unique name (":1.42"); empty when the name has no
  // owner or the bus does not tell.
  std::string connection;
  // The connection's process; 0 when the bus does not tell.
  pid_t processId = 0;
  // The process's command line, its arguments joined by blanks and cut at
  // kCommandLimit bytes (the short name the kernel keeps when the command
  // line cannot be read), each control character shown as '?' as ps shows
  // it; empty when neither can be read.
  std::string command;

  static constexpr std::size_t kCommandLimit = 256;
  static constexpr std::chrono::milliseconds kVersionTimeout{500};

  // Asks the bus on `bus` who owns `name` (a well-known or a unique name)
  // and that connection's process id, then reads the command from /proc.
  // Blocks for two round trips to the bus; any thread that may use `bus`.
  static BusNameHolder of(sd_bus* bus, const std::string& name);

  // The Version property of the agent's status object on this connection,
  // asked with kVersionTimeout; none when it does not answer so (it is not
  // an agent, or is stuck). Blocks for the round trip.
  std::optional<std::string> agentVersion(sd_bus* bus) const;

  // "process 1234 (/usr/bin/tool --flag)", or "a process the bus does not
  // name".
  std::string description() const;
};

}  // namespace hv
