/*
 * Opens a session connection and requests the name. Success maps to Owned and -EEXIST to Taken.
 * Any other failure maps to NoBus, with the connection dropped and the errno text in the error.
 */
#include "platform/linux/AgentBusName.h"

#include <errno.h>

#include <cstring>

namespace hv {

AgentBusName::Claim AgentBusName::claim(const std::string& name) {
  Claim claim;
  claim.connection = DBusConnection::openSession(&claim.error);
  if (!claim.connection) return claim;
  // No flags: no queueing, no replacing the owner, not replaceable.
  const int result = sd_bus_request_name(claim.connection->bus(), name.c_str(), 0);
  if (result >= 0) {
    claim.outcome = Outcome::Owned;
    return claim;
  }
  if (result == -EEXIST) {
    claim.outcome = Outcome::Taken;
    return claim;
  }
  claim.connection.reset();
  claim.error = "the session bus refused the name " + name + ": " + std::strerror(-result);
  return claim;
}

}  // namespace hv
