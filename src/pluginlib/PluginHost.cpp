#include "pluginlib/PluginHost.h"

#include <chrono>

#include "ipc/hSocketClientImpl.h"
#include "platform/linux/PluginHostPlatform.h"

namespace hv {

namespace {

// How long the end of the host waits for the socket client's reader, which
// must not outlive the platform it hands messages to.
constexpr std::chrono::seconds kReaderEndWait{5};

}  // namespace

std::unique_ptr<PluginHost> PluginHost::start(std::string* error) {
  std::unique_ptr<PluginHostPlatform> platform = PluginHostPlatform::create(error);
  if (!platform) return nullptr;
  return std::unique_ptr<PluginHost>(new PluginHost(std::move(platform)));
}

PluginHost::PluginHost(std::unique_ptr<PluginHostPlatform> platform)
    : platform_(std::move(platform)) {}

PluginHost::~PluginHost() {
  const std::shared_ptr<hSocketClientImpl> client = hSocketClientImpl::shareInstance();
  client->disconnect();
  client->waitUntilIdle(kReaderEndWait);
}

NotificationCenter& PluginHost::localCenter() { return *platform_->platform().localCenter; }

NotificationCenter& PluginHost::distributedCenter() {
  return *platform_->platform().distributedCenter;
}

RunLoop& PluginHost::runLoop() { return platform_->runLoop(); }

int PluginHost::run() { return platform_->runLoop().run(); }

void PluginHost::stop() { platform_->runLoop().stop(); }

}  // namespace hv
