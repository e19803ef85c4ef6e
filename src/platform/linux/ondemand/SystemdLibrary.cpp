#include "platform/linux/ondemand/SystemdLibrary.h"

#include <dlfcn.h>

namespace hv {

void* SystemdLibrary::symbol(const char* name) {
  // Loaded once for the process and never unloaded: the functions found
  // stay valid.
  static void* const library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? ::dlsym(library, name) : nullptr;
}

}  // namespace hv
