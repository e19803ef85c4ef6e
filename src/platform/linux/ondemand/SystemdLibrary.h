// SystemdLibrary: libsystemd loaded on first use, for a program that links
// the forwarders of SystemdForwarders.cpp instead of the library itself, so
// that its commands without a bus do not pay for loading libsystemd and the
// six libraries it brings.
#pragma once

namespace hv {

class SystemdLibrary {
 public:
  // The function `name` of libsystemd, loading the library on the first
  // call; nullptr when the library or the function cannot be found. Blocks
  // while it loads the library; any thread.
  template <typename Function>
  static Function* function(const char* name) {
    return reinterpret_cast<Function*>(symbol(name));
  }

 private:
  static void* symbol(const char* name);
};

}  // namespace hv
