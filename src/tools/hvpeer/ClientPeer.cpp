/*
 * Runs hvpeer as the meeting client. post sends one notification and returns at once. watch
 * observes the names, confirms the bus has taken the observations, optionally prints readiness,
 * then runs the loop. It reports whether enough lines were printed.
 */
#include "tools/hvpeer/ClientPeer.h"

#include "tools/hvpeer/NotificationPrinter.h"
#include "tools/hvpeer/PeerLoop.h"
#include "tools/hvpeer/PeerOutput.h"

namespace hv {

namespace {

constexpr std::chrono::milliseconds kBusWait{5000};

}  // namespace

int ClientPeer::run(const PeerOptions& options) {
  NotificationCenter& center = *platform_.distributedCenter;
  if (options.command == PeerOptions::Command::ClientPost) {
    center.postNotification(options.names.front(), options.userInfo);
    return 0;
  }
  NotificationPrinter printer(*platform_.runLoop, options.count);
  printer.watch(center, options.names);
  // Observation begins before this wait, so --ready is printed only once the bus has the
  // observers.
  if (!PeerLoop(platform_).awaitBus(kBusWait)) {
    PeerOutput::error("the session bus does not answer");
    return 1;
  }
  if (options.ready) PeerOutput::line(R"({"ready":true})");
  PeerLoop(platform_).runFor(options.waitSeconds);
  printer.stopWatching(center);
  return printer.isSatisfied() ? 0 : 1;
}

}  // namespace hv
