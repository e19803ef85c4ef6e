// FakePreferences: domains and global values that a test sets.
#pragma once

#include <map>
#include <mutex>

#include "base/Mutex.h"
#include "platform/Preferences.h"

namespace hv {

// Two separate maps answer the two lookups: persistentDomainForName reads what setDomain stored,
// and objectForKey reads what setGlobal stored. One mutex guards both. A lookup returns a copy of
// the stored value, or nullopt for an unknown name.
class FakePreferences : public Preferences {
 public:
  std::optional<Value> persistentDomainForName(const std::string& domain) override {
    MutexLock lock(mutex_);
    auto it = domains_.find(domain);
    return it == domains_.end() ? std::nullopt : std::optional<Value>(it->second);
  }
  std::optional<Value> objectForKey(const std::string& key) override {
    MutexLock lock(mutex_);
    auto it = globals_.find(key);
    return it == globals_.end() ? std::nullopt : std::optional<Value>(it->second);
  }

  void setDomain(const std::string& domain, Value contents) {
    MutexLock lock(mutex_);
    // Setting a domain again replaces its whole earlier contents.
    domains_[domain] = std::move(contents);
  }
  void setGlobal(const std::string& key, Value value) {
    MutexLock lock(mutex_);
    globals_[key] = std::move(value);
  }

 private:
  Mutex mutex_;
  std::map<std::string, Value> domains_ HV_GUARDED_BY(mutex_);
  std::map<std::string, Value> globals_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv
