// SystemdObjects: owners of the sd-bus and sd-event objects the Linux
// platform holds. Each drops its reference with libsystemd's own function
// when it goes.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "base/CObject.h"

namespace hv {

using BusMessage = CObject<sd_bus_message, sd_bus_message_unref>;
// Dropping the slot of a match ends the match; that of a call still pending
// forgets its reply.
using BusSlot = CObject<sd_bus_slot, sd_bus_slot_unref>;
using Event = CObject<sd_event, sd_event_unref>;
// Disabled as it goes, so that it never fires again even while the loop
// still holds a reference.
using EventSource = CObject<sd_event_source, sd_event_source_disable_unref>;

// A NULL-terminated array of strings sd-bus allocated for the caller, each
// string and the array freed with free().
void freeStringArray(char** strings);
using StringArray = CObject<char*, freeStringArray>;

// The reply of the bus's own `method` (org.freedesktop.DBus) with the
// arguments of `types`; nullptr when the call fails. Blocks until the reply
// or sd-bus's timeout; the connection's thread.
template <typename... Arguments>
BusMessage callBusDaemon(sd_bus* bus, const char* method, const char* types,
                         Arguments... arguments) {
  constexpr const char* kName = "org.freedesktop.DBus";
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call_method(bus, kName, "/org/freedesktop/DBus", kName, method, nullptr,
                                        &reply, types, arguments...);
  BusMessage owned(reply);
  if (result < 0) return nullptr;
  return owned;
}

}  // namespace hv
