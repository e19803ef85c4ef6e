// OnDemandLibrary: a shared library loaded on first use, for a program that
// links forwarders (systemd/SystemdForwarders.cpp, crypto/CryptoForwarders.cpp)
// instead of the library itself. Such a program pays for loading and
// relocating the library, and for the private memory its relocated data
// takes, only once something calls into it.
#pragma once

namespace hv {

class OnDemandLibrary {
 public:
  // The function `name` of the library `soname`, loading the library on the
  // first call; nullptr when the library or the function cannot be found.
  // The library stays loaded for the process, so the function stays valid.
  // Blocks while it loads the library; any thread.
  template <typename Function>
  static Function* function(const char* soname, const char* name) {
    return reinterpret_cast<Function*>(symbol(soname, name));
  }

 private:
  static void* symbol(const char* soname, const char* name);
};

}  // namespace hv
