// Subscription::State: one registration on a host's centre.
#pragma once

#include <memory>

#include "hvplugin/Subscription.h"
#include "pluginlib/HostCentres.h"

namespace hvplugin {

struct Subscription::State {
  std::shared_ptr<HostCentres> centres;
  // The distributed centre, else the local one.
  bool distributed = false;
  // The observer's identity on the centre, never used twice in a process
  // (a removal from another thread takes effect later, and must not meet a
  // newer registration).
  const void* observer = nullptr;
};

}  // namespace hvplugin
