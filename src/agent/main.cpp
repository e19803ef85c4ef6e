// The agent's process entry: everything happens in the application delegate.
#include <memory>

#include "agent/hPluginAgentAppDelegate.h"
#include "platform/linux/ApplicationMain.h"

int main(int argc, char* argv[]) {
  return hv::NSApplicationMain(
      argc, argv, [] { return std::make_unique<hv::hPluginAgentAppDelegate>(); });
}
