/*
 * Copies the process environment minus the overridden names, appends each override as NAME=value,
 * and points a null-ended array at those strings.
 */
#include "support/ChildEnvironment.h"

extern char** environ;

namespace hv::test {

ChildEnvironment::ChildEnvironment(const std::map<std::string, std::string>& overrides) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!overrides.contains(text.substr(0, text.find('=')))) texts_.push_back(text);
  }
  for (const auto& [name, value] : overrides) texts_.push_back(name + "=" + value);
  // Pointers are taken only once texts_ is complete, since a later push_back could move the
  // strings they point into.
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

}  // namespace hv::test
