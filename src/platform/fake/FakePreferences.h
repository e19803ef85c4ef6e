// FakePreferences: domains and global values that a test sets.
#pragma once

#include <map>
#include <mutex>

#include "platform/Preferences.h"

namespace hv {

class FakePreferences : public Preferences {
 public:
  std::optional<Value> persistentDomainForName(const std::string& domain) override {
    std::lock_guard lock(mutex_);
    auto it = domains_.find(domain);
    return it == domains_.end() ? std::nullopt : std::optional<Value>(it->second);
  }
  std::optional<Value> objectForKey(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = globals_.find(key);
    return it == globals_.end() ? std::nullopt : std::optional<Value>(it->second);
  }

  void setDomain(const std::string& domain, Value contents) {
    std::lock_guard lock(mutex_);
    domains_[domain] = std::move(contents);
  }
  void setGlobal(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    globals_[key] = std::move(value);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Value> domains_;
  std::map<std::string, Value> globals_;
};

}  // namespace hv
