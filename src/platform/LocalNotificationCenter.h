// LocalNotificationCenter: the process's own notification centre.
//
// A post runs the observers of its name at once, on the posting thread, in
// the order they registered. Observers may be added, removed and posted to
// from any thread, and a handler may post or change registrations.
#pragma once

#include <mutex>
#include <vector>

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
  std::mutex mutex_;
  std::vector<Registration> registrations_;
};

}  // namespace hv
