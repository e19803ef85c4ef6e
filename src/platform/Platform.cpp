/*
 * Holds the installed Platform in a plain pointer; currentPlatform() aborts with a message when
 * none is set, installedPlatform() answers null.
 */
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>

namespace hv {

namespace {
Platform* installed = nullptr;
}

Platform& currentPlatform() {
  if (installed == nullptr) {
    std::fputs("hv: no platform installed\n", stderr);
    std::abort();
  }
  return *installed;
}

Platform* installedPlatform() { return installed; }

void setCurrentPlatform(Platform* platform) { installed = platform; }

}  // namespace hv
