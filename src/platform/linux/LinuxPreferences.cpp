/*
 * Reads preference domains as property-list files under the user preferences directory, afresh on
 * every query. objectForKey() goes through the same domain reader, using the global domain, and
 * then looks up the key.
 */
#include "platform/linux/LinuxPreferences.h"

#include <utility>

#include "platform/PropertyListFile.h"

namespace hv {

namespace {

constexpr const char* kGlobalDomain = ".GlobalPreferences";

// Rejects names that would name the directory itself or leave it, such as "", ".." or "../x".
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

LinuxPreferences::LinuxPreferences(SystemPaths paths) : paths_(std::move(paths)) {}

std::optional<Value> LinuxPreferences::persistentDomainForName(const std::string& domain) {
  if (!isPlainFileName(domain)) return std::nullopt;
  auto contents = plist::readFile(paths_.userPreferences() + "/" + domain + ".plist");
  // A file that parses but whose top level is not a dictionary is treated like a missing one.
  if (!contents || !contents->isDictionary()) return std::nullopt;
  return contents;
}

std::optional<Value> LinuxPreferences::objectForKey(const std::string& key) {
  const auto global = persistentDomainForName(kGlobalDomain);
  if (!global) return std::nullopt;
  const Value* value = global->find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace hv
