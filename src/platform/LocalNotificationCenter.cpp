/*
 * Keeps registrations in a list guarded by one mutex; a post copies the matching handlers under
 * the lock, then calls them with it released.
 */
#include "platform/LocalNotificationCenter.h"

#include <algorithm>

namespace hv {

void LocalNotificationCenter::addObserver(const void* observer, const std::string& name,
                                          NotificationHandler handler) {
  MutexLock lock(mutex_);
  // A repeated observer and name pair is kept as a second entry, so that handler runs twice per
  // post.
  registrations_.push_back({observer, name, std::move(handler)});
}

void LocalNotificationCenter::removeObserver(const void* observer) {
  MutexLock lock(mutex_);
  std::erase_if(registrations_,
                [&](const Registration& entry) { return entry.observer == observer; });
}

void LocalNotificationCenter::postNotification(const std::string& name,
                                               const std::optional<Value>& userInfo) {
  // Running copies outside the lock lets a handler post or change registrations without deadlock;
  // one removed mid-post still runs this time.
  std::vector<NotificationHandler> handlers;
  {
    MutexLock lock(mutex_);
    for (const auto& entry : registrations_)
      if (entry.name == name) handlers.push_back(entry.handler);
  }
  const Notification notification{name, userInfo};
  for (const auto& handler : handlers) handler(notification);
}

}  // namespace hv
