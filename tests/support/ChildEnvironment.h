// ChildEnvironment: the environment a test starts a child with: the test
// process's own, with some variables set over it. Read when made; any
// thread may make one while no other thread changes the environment.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hv::test {

class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::map<std::string, std::string>& overrides = {});
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // The entries ("NAME=value"), ended by a null pointer, as posix_spawn
  // takes them; valid while this object lives.
  char* const* entries() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace hv::test
