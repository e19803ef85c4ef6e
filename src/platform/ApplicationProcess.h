// ApplicationProcess: one running application and the start time that tells
// its process from a later one under the same process id.
#pragma once

#include "platform/Workspace.h"

namespace hv {

struct ApplicationProcess {
  RunningApplication application;
  // When the process started, in the clock ticks of the system's process
  // table; only compared for equality.
  unsigned long long startTime = 0;

  // The same process: the same id and start time.
  bool isSameProcess(const ApplicationProcess& other) const {
    return application.processIdentifier == other.application.processIdentifier &&
           startTime == other.startTime;
  }
};

}  // namespace hv
