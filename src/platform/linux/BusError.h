// BusError: an sd_bus_error that a call may fill in, freed when it goes.
#pragma once

#include <systemd/sd-bus.h>

namespace hv {

class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  // For the call to fill in.
  sd_bus_error* get() { return &error_; }
  const sd_bus_error& operator*() const { return error_; }
  const sd_bus_error* operator->() const { return &error_; }

 private:
  // Empty, as SD_BUS_ERROR_NULL makes it (a C compound literal).
  sd_bus_error error_{};
};

}  // namespace hv
