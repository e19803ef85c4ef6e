#include "platform/linux/DBusConnection.h"

#include <cstring>

namespace hv {

std::unique_ptr<DBusConnection> DBusConnection::openSession(std::string* error) {
  sd_bus* opened = nullptr;
  int result = sd_bus_open_user(&opened);
  Bus bus(opened);
  const char* unique = nullptr;
  // The unique name arrives with the bus's answer to our hello, so asking for
  // it proves that the bus is there and talks to us.
  if (result >= 0) result = sd_bus_get_unique_name(bus.get(), &unique);
  if (result < 0) {
    if (error) *error = std::string("cannot connect to the session bus: ") + std::strerror(-result);
    return nullptr;
  }
  // The loop that may carry this connection is stopped by its own flag;
  // sd-event's exit must not close the bus behind its users' backs.
  sd_bus_set_close_on_exit(bus.get(), 0);
  return std::unique_ptr<DBusConnection>(new DBusConnection(std::move(bus)));
}

DBusConnection::~DBusConnection() = default;

}  // namespace hv
