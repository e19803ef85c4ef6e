// Platform: the set of platform services that the agent's code reaches the
// system through.
//
// The process installs one Platform at start (the Linux backend in the agent
// and the tools, the fakes in unit tests) and everything else asks
// currentPlatform() for it. The services outlive every caller.
#pragma once

#include "base/Clock.h"
#include "platform/AgentStatus.h"
#include "platform/AppleEventManager.h"
#include "platform/Bundles.h"
#include "platform/FolderWatch.h"
#include "platform/InstallerPackages.h"
#include "platform/Notification.h"
#include "platform/Preferences.h"
#include "platform/ProcessRunner.h"
#include "platform/RunLoop.h"
#include "platform/SerialQueue.h"
#include "platform/SystemInfo.h"
#include "platform/SystemPaths.h"
#include "platform/Workspace.h"

namespace hv {

struct Platform {
  RunLoop* runLoop = nullptr;
  Clock* clock = nullptr;
  // The process-local default centre: a post runs its observers at once, on
  // the posting thread.
  NotificationCenter* localCenter = nullptr;
  // The user's distributed centre, shared with other processes.
  NotificationCenter* distributedCenter = nullptr;
  Workspace* workspace = nullptr;
  Bundles* bundles = nullptr;
  Preferences* preferences = nullptr;
  SystemInfo* systemInfo = nullptr;
  AppleEventManager* appleEvents = nullptr;
  // The queue whose one thread sends Apple events, so that a send waiting
  // for its target never holds up the run loop.
  SerialQueue* sendingQueue = nullptr;
  ProcessRunner* processes = nullptr;
  InstallerPackages* installerPackages = nullptr;
  // Waits for Outlook's container folder to be made; none where no socket
  // server runs (the tools, a plug-in's host).
  FolderWatch* folderWatch = nullptr;
  // What the agent reports about itself; none in the tools (agentStatus()
  // then discards the reports).
  AgentStatus* status = nullptr;
  SystemPaths paths;
};

// The installed platform. Installing is done once, before other threads
// start; reading it is safe from any thread afterwards.
Platform& currentPlatform();
// The installed platform, or nullptr when none is.
Platform* installedPlatform();
void setCurrentPlatform(Platform* platform);

}  // namespace hv
