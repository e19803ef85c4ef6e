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

// The bodies of forwarders, in a file that names its library's soname
// `kLibrary`.

// The library's `name`, as `real`: nullptr when it cannot be had.
#define HV_REAL(name) \
  static auto* const real = hv::OnDemandLibrary::function<decltype(name)>(kLibrary, #name)

// Calls the library's `name` with the arguments, or answers `failure`.
#define HV_FORWARD(name, failure, ...) \
  HV_REAL(name);                       \
  return real != nullptr ? real(__VA_ARGS__) : failure

// Calls the library's `name`, which answers nothing, when it can be had.
#define HV_FORWARD_VOID(name, ...) \
  HV_REAL(name);                   \
  if (real != nullptr) real(__VA_ARGS__)
