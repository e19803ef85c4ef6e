// Preferences: the user's stored defaults, by domain.
#pragma once

#include <optional>
#include <string>

#include "base/Value.h"

namespace hv {

class Preferences {
 public:
  virtual ~Preferences() = default;

  // The stored dictionary of the domain named `domain`, or none (also when
  // its file is not a regular file of at most plist::kMaxFileBytes; a FIFO
  // or device there is not waited on). Any thread.
  virtual std::optional<Value> persistentDomainForName(const std::string& domain) = 0;

  // The value of `key` in the user's global domain, or none.
  virtual std::optional<Value> objectForKey(const std::string& key) = 0;
};

}  // namespace hv
