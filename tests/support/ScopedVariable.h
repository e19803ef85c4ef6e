// ScopedVariable: an environment variable of the test process set (or
// unset) for the life of the object, and put back as it was on destruction.
// The children started meanwhile inherit it. Touches the process's
// environment: only the test's main thread, while no other thread reads it,
// may make or end one.
#pragma once

#include <optional>
#include <string>

namespace hv::test {

class ScopedVariable {
 public:
  // Sets `name` to `value`, or unsets it when `value` is nullopt.
  ScopedVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace hv::test
