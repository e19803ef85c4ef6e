/*
 * Lifts the soft open-descriptor limit to the hard limit, answering an error text, or the empty
 * text when it was already there or was raised.
 */
#include "platform/linux/DescriptorLimit.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>

namespace hv {

std::string DescriptorLimit::raiseToHardLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return std::string("cannot read the descriptor limit: ") + strerror(errno);
  if (limit.rlim_cur == limit.rlim_max) return "";
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    return std::string("cannot raise the descriptor limit: ") + strerror(errno);
  return "";
}

}  // namespace hv
