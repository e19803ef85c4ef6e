/*
 * Frees each string of a NULL-terminated array, then the array itself.
 */
#include "platform/linux/SystemdObjects.h"

#include <cstdlib>

namespace hv {

void freeStringArray(char** strings) {
  for (char** string = strings; *string != nullptr; ++string) std::free(*string);
  std::free(strings);
}

}  // namespace hv
