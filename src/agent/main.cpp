// The agent's process entry: everything happens in the application delegate.
// One agent runs per user: the first to hold its name on the session bus.
#include <memory>

#include "agent/hPluginAgentAppDelegate.h"
#include "platform/linux/AgentBusName.h"
#include "platform/linux/ApplicationMain.h"

int main(int argc, char* argv[]) {
  return hv::NSApplicationMain(
      argc, argv, [] { return std::make_unique<hv::hPluginAgentAppDelegate>(); },
      hv::SessionBusPresence{hv::AgentBusName::kName, HV_AGENT_VERSION});
}
