// JsonLine: values and notifications as one line of compact JSON, for
// hvpeer's output.
#pragma once

#include <string>

#include "base/Value.h"
#include "platform/Notification.h"

namespace hv {

class JsonLine {
 public:
  // `value` as compact JSON. Values that JSON has no form for are written
  // as: a date, its seconds since 1970; data, the array of its bytes. Pure;
  // any thread.
  static std::string of(const Value& value);

  // {"name": NAME, "userInfo": USERINFO}, with null for an absent user info.
  static std::string of(const Notification& notification);
};

}  // namespace hv
