/*
 * Reads how the agent is reached over the session bus. It opens a session connection, caps every
 * method call at kTimeout, and reads the Mode property; it reads SocketPath only when Mode is
 * "socket". readProperty turns an sd-bus failure into a text that names the bus name and the
 * property. Any failure answers none and leaves the reason in `*error`.
 */
#include "platform/linux/AgentTransportQuery.h"

#include <stdlib.h>

#include <memory>

#include "base/CObject.h"
#include "platform/linux/AgentBusName.h"
#include "platform/linux/BusError.h"
#include "platform/linux/DBusAgentStatus.h"
#include "platform/linux/DBusConnection.h"

namespace hv {

namespace {

// The string property `name` of the agent's status object, or none with the
// bus's reason in `*error`.
std::optional<std::string> readProperty(sd_bus* bus, const char* name, std::string* error) {
  BusError failure;
  char* value = nullptr;
  const int result =
      sd_bus_get_property_string(bus, AgentBusName::kName, DBusAgentStatus::kObjectPath,
                                 DBusAgentStatus::kInterface, name, failure.get(), &value);
  // sd_bus_get_property_string hands back a string the caller must free; owning it here frees it
  // on every path, including a failed call.
  const CObject<char, free> owned(value);
  std::optional<std::string> answer;
  if (result >= 0 && value != nullptr) {
    answer = value;
  } else if (error != nullptr) {
    *error = std::string(AgentBusName::kName) + " " + name + ": " +
             (failure->message != nullptr ? failure->message : "no answer");
  }
  return answer;
}

}  // namespace

std::optional<AgentTransportQuery::Transport> AgentTransportQuery::ask(std::string* error,
                                                                       bool* busReached) {
  const std::unique_ptr<DBusConnection> connection = DBusConnection::openSession(error);
  if (busReached != nullptr) *busReached = connection != nullptr;
  if (!connection) return std::nullopt;
  sd_bus* bus = connection->bus();
  // The timeout is given in microseconds, so 5 s becomes 5000000 and holds for both property reads
  // on this connection.
  sd_bus_set_method_call_timeout(bus, std::chrono::microseconds(kTimeout).count());
  const std::optional<std::string> mode = readProperty(bus, "Mode", error);
  if (!mode) return std::nullopt;
  if (*mode == "notifications") return Transport{false, ""};
  if (*mode != "socket") {
    if (error != nullptr) *error = "the agent names an unknown mode: " + *mode;
    return std::nullopt;
  }
  std::optional<std::string> path = readProperty(bus, "SocketPath", error);
  if (!path) return std::nullopt;
  // In socket mode an empty SocketPath is a known mode whose socket is not open yet, so it is
  // reported apart from an unknown mode.
  if (path->empty()) {
    if (error != nullptr) *error = "the agent has not opened its socket yet";
    return std::nullopt;
  }
  return Transport{true, std::move(*path)};
}

}  // namespace hv
