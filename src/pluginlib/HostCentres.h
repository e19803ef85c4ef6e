// HostCentres: the notification centres of a started host, as its
// subscriptions reach them. A subscription may outlive its host, so the
// centres are shared with it and cleared, under the lock, when the host ends.
#pragma once

#include <mutex>

#include "platform/Notification.h"

namespace hvplugin {

struct HostCentres {
  std::mutex mutex;
  // Null before the host starts and after it ends.
  hv::NotificationCenter* local = nullptr;
  hv::NotificationCenter* distributed = nullptr;
};

}  // namespace hvplugin
