// DescriptorLimit: the process's limit on open descriptors (RLIMIT_NOFILE).
#pragma once

#include <string>

namespace hv {

class DescriptorLimit {
 public:
  // Raises the soft limit to the hard one, as service managers commonly do
  // for long-running services, so that a burst of processes or connections
  // does not run the agent out of descriptors at the usual 1,024. Answers
  // the error when the limit cannot be read or set (the old one stays).
  // Does not block; call it at start, before other threads exist.
  static std::string raiseToHardLimit();
};

}  // namespace hv
