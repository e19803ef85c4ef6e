/*
 * Each registration and post is recorded in mutex-guarded lists that tests inspect, then passed on
 * to an owned LocalNotificationCenter, which does the delivery. The lock is released before
 * forwarding, so a handler that posts again or calls posts() does not block on this object's
 * mutex.
 */
#include "platform/fake/FakeNotificationCenter.h"

#include <algorithm>

namespace hv {

void FakeNotificationCenter::addObserver(const void* observer, const std::string& name,
                                         NotificationHandler handler) {
  {
    MutexLock lock(mutex_);
    names_.emplace_back(observer, name);
  }
  delivery_.addObserver(observer, name, std::move(handler));
}

void FakeNotificationCenter::removeObserver(const void* observer) {
  {
    MutexLock lock(mutex_);
    // Removes every name this observer registered, matching on the pointer alone, so an observer
    // registered for three names lowers observationCount() by three.
    std::erase_if(names_, [&](const auto& entry) { return entry.first == observer; });
  }
  delivery_.removeObserver(observer);
}

void FakeNotificationCenter::postNotification(const std::string& name,
                                              const std::optional<Value>& userInfo) {
  {
    MutexLock lock(mutex_);
    // Recorded before delivery, so a handler that reads posts() already sees this post.
    posts_.push_back({name, userInfo});
  }
  delivery_.postNotification(name, userInfo);
}

std::vector<Notification> FakeNotificationCenter::posts() const {
  MutexLock lock(mutex_);
  return posts_;
}

std::vector<Notification> FakeNotificationCenter::postsNamed(const std::string& name) const {
  MutexLock lock(mutex_);
  std::vector<Notification> matching;
  for (const auto& post : posts_)
    if (post.name == name) matching.push_back(post);
  return matching;
}

void FakeNotificationCenter::clearPosts() {
  MutexLock lock(mutex_);
  posts_.clear();
}

std::size_t FakeNotificationCenter::observationCount() const {
  MutexLock lock(mutex_);
  return names_.size();
}

std::size_t FakeNotificationCenter::observationCount(const std::string& name) const {
  MutexLock lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(names_.begin(), names_.end(), [&](const auto& e) { return e.second == name; }));
}

}  // namespace hv
