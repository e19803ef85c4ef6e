// LinuxPreferences: the user's defaults, one property list per domain.
//
// A domain is ~/Library/Preferences/<domain>.plist (any property-list
// format); the global domain is ~/Library/Preferences/.GlobalPreferences.plist.
// Every query reads the file afresh, so a change made by another program is
// seen by the next query.
#pragma once

#include "platform/Preferences.h"
#include "platform/SystemPaths.h"

namespace hv {

class LinuxPreferences : public Preferences {
 public:
  // Reads under paths.userPreferences(). Reads nothing yet; any thread.
  explicit LinuxPreferences(SystemPaths paths);

  // The domain's dictionary; none when the file is missing, unreadable, not
  // a property list or not a dictionary at the top, or when `domain` is not
  // a plain file name (empty, ".", "..", or holding "/"). Blocks on the file
  // system. Any thread.
  std::optional<Value> persistentDomainForName(const std::string& domain) override;

  // The value of `key` in the global domain; none when the domain or the key
  // is missing. Blocks on the file system. Any thread.
  std::optional<Value> objectForKey(const std::string& key) override;

 private:
  const SystemPaths paths_;
};

}  // namespace hv
