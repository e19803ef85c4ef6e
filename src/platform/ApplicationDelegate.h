// ApplicationDelegate: what the application main routine calls back.
#pragma once

#include "platform/Notification.h"

namespace hv {

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Called on the main thread once launching is complete, before the run
  // loop starts.
  virtual void applicationDidFinishLaunching(const Notification& notification) = 0;
  // Called on the main thread when the application is about to terminate.
  virtual void applicationWillTerminate(const Notification& notification) = 0;
};

}  // namespace hv
