// FakeNotificationCenter: a centre that records every post and delivers it
// at once to the matching observers, on the posting thread. Stands in for the
// workspace's and the distributed centre in unit tests.
#pragma once

#include <vector>

#include "base/Mutex.h"
#include "platform/LocalNotificationCenter.h"

namespace hv {

class FakeNotificationCenter : public NotificationCenter {
 public:
  void addObserver(const void* observer, const std::string& name,
                   NotificationHandler handler) override;
  void removeObserver(const void* observer) override;
  void postNotification(const std::string& name, const std::optional<Value>& userInfo) override;

  // Every post so far, in order.
  std::vector<Notification> posts() const;
  // The posts of one name.
  std::vector<Notification> postsNamed(const std::string& name) const;
  void clearPosts();
  // How many registrations exist, and for one name.
  std::size_t observationCount() const;
  std::size_t observationCount(const std::string& name) const;

 private:
  mutable Mutex mutex_;
  std::vector<Notification> posts_ HV_GUARDED_BY(mutex_);
  std::vector<std::pair<const void*, std::string>> names_ HV_GUARDED_BY(mutex_);
  LocalNotificationCenter delivery_;
};

}  // namespace hv
