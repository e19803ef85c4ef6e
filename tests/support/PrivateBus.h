// PrivateBus: a D-Bus session bus of the test's own, started on construction
// and stopped on destruction, so that tests never touch the machine's bus and
// never hear each other.
#pragma once

#include <sys/types.h>

#include <string>

namespace hv::test {

class PrivateBus {
 public:
  // Starts dbus-daemon for a session bus and waits for its address. When
  // `exportAddress` is set, DBUS_SESSION_BUS_ADDRESS is set to it for this
  // process (and so for the children it starts) until destruction.
  explicit PrivateBus(bool exportAddress = true);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string previous_;
  bool hadPrevious_ = false;
  bool exported_ = false;
};

}  // namespace hv::test
