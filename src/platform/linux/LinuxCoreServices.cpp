/*
 * Builds the core services in a fixed order, the run loop first and then the bus-backed
 * distributed centre that is attached to that loop. If either cannot be made, creation fails as a
 * whole. fill() then hands a Platform non-owning pointers to these members, plus the paths.
 */
#include "platform/linux/LinuxCoreServices.h"

#include "base/ThreadChecker.h"

namespace hv {

std::unique_ptr<LinuxCoreServices> LinuxCoreServices::create(
    std::string* error, LinuxRunLoop::TerminationSignals signals) {
  HV_CHECK_MAIN_THREAD();
  std::unique_ptr<LinuxCoreServices> made(new LinuxCoreServices());
  made->runLoop_ = LinuxRunLoop::create(signals);
  if (!made->runLoop_) {
    if (error) *error = "cannot set up the run loop";
    return nullptr;
  }
  // Made after the loop because it is built on it; `error` is passed through as is, so nothing is
  // written to it here on this failure.
  made->distributedCenter_ = DBusNotificationCenter::create(*made->runLoop_, error);
  if (!made->distributedCenter_) return nullptr;
  return made;
}

void LinuxCoreServices::fill(Platform& platform) {
  HV_CHECK_MAIN_THREAD();
  platform.runLoop = runLoop_.get();
  platform.localCenter = &localCenter_;
  platform.distributedCenter = distributedCenter_.get();
  platform.systemInfo = &systemInfo_;
  // Assigned rather than pointed at, unlike the other slots, whose pointers stay valid only while
  // these services live.
  platform.paths = paths_;
}

}  // namespace hv
