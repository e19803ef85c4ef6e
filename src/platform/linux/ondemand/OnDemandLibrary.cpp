#include "platform/linux/ondemand/OnDemandLibrary.h"

#include <dlfcn.h>

namespace hv {

void* OnDemandLibrary::symbol(const char* soname, const char* name) {
  // Each call takes one more reference to the library and none is given
  // back: it is loaded once and never unloaded.
  void* const library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? ::dlsym(library, name) : nullptr;
}

}  // namespace hv
