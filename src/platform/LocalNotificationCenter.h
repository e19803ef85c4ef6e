// LocalNotificationCenter: the process's own notification centre.
//
// A post runs the observers of its name at once, on the posting thread, in
// the order they registered. Observers may be added, removed and posted to
// from any thread, and a handler may post or change registrations.
#pragma once

#include <vector>

#include "base/Mutex.h"
#include "platform/Notification.h"

namespace hv {

class LocalNotificationCenter : public NotificationCenter {
 public:
  void addObserver(const void* observer, const std::string& name,
                   NotificationHandler handler) override;
  void removeObserver(const void* observer) override;
  void postNotification(const std::string& name, const std::optional<Value>& userInfo) override;

 private:
  struct Registration {
    const void* observer;
    std::string name;
    NotificationHandler handler;
  };
  Mutex mutex_;
  std::vector<Registration> registrations_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv
