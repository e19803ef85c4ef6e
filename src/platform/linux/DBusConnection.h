// DBusConnection: one connection of this process to the user's session bus
// (DBUS_SESSION_BUS_ADDRESS, else the user's default bus), closed when the
// object ends.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <utility>

#include "base/CObject.h"

namespace hv {

class DBusConnection {
 public:
  // Connects and waits for the bus to accept the connection. Blocks for that
  // round trip; any thread. Answers nullptr and sets `*error` (when given)
  // when the bus cannot be reached.
  static std::unique_ptr<DBusConnection> openSession(std::string* error);

  // Flushes what is still queued and closes the connection.
  ~DBusConnection();
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;

  // The sd-bus connection. sd-bus connections are not thread-safe: a user
  // keeps each to one thread, or guards it with a lock of its own.
  sd_bus* bus() const { return bus_.get(); }

 private:
  using Bus = CObject<sd_bus, sd_bus_flush_close_unref>;

  explicit DBusConnection(Bus bus) : bus_(std::move(bus)) {}
  Bus bus_;
};

}  // namespace hv
