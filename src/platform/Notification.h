// Notification and NotificationCenter: named broadcasts with optional user
// info, delivered to the observers of that name.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Value.h"

namespace hv {

struct Notification {
  std::string name;
  // Absent when the post carried no user info; otherwise a dictionary.
  std::optional<Value> userInfo;
};

using NotificationHandler = std::function<void(const Notification&)>;

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;

  // Registers `handler` for posts of `name` from any sender. `observer` is
  // only an identity for removeObserver. The handler runs on the thread that
  // the centre documents (the local centre: the posting thread; the
  // workspace's and the distributed centre: the registering thread's run
  // loop). Does not block.
  virtual void addObserver(const void* observer, const std::string& name,
                           NotificationHandler handler) = 0;

  // Removes every registration of `observer`, for all names at once.
  virtual void removeObserver(const void* observer) = 0;

  // Posts `name` with no sending object and the given user info (a
  // dictionary, or none), to be delivered at once. Failures are silent.
  // Callable from any thread for the local and the distributed centre.
  virtual void postNotification(const std::string& name, const std::optional<Value>& userInfo) = 0;
};

}  // namespace hv
