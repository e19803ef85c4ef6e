#include "ipc/hvIPCChannel.h"

#include "platform/Platform.h"

namespace hv {

bool hvIPCChannel::canUseIPC_Notification() {
  return !currentPlatform().systemInfo->isOperatingSystemAtLeastVersion(10, 15, 0);
}

}  // namespace hv
