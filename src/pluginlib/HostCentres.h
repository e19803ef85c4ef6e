// HostCentres: the notification centres of a started host, as its
// subscriptions reach them. A subscription may outlive its host, so the
// centres are shared with it and cleared, under the lock, when the host ends.
#pragma once

#include "base/Mutex.h"
#include "platform/Notification.h"

namespace hvplugin {

struct HostCentres {
  hv::Mutex mutex;
  // Null before the host starts and after it ends.
  hv::NotificationCenter* local HV_GUARDED_BY(mutex) = nullptr;
  hv::NotificationCenter* distributed HV_GUARDED_BY(mutex) = nullptr;
};

}  // namespace hvplugin
