/*
 * Drives the platform's run loop for hvpeer. awaitBus sends a private notification through the
 * distributed center and waits for it to return. runFor runs the loop under an optional deadline
 * timer.
 */
#include "tools/hvpeer/PeerLoop.h"

#include <unistd.h>

#include <string>

namespace hv {

bool PeerLoop::awaitBus(std::chrono::milliseconds timeout) {
  RunLoop& loop = *platform_.runLoop;
  NotificationCenter& center = *platform_.distributedCenter;
  // The process id makes the name private to this process, so another peer's probe cannot end this
  // wait.
  const std::string name = "hvpeer.Ready." + std::to_string(::getpid());
  bool cameBack = false;
  center.addObserver(this, name, [&](const Notification&) {
    cameBack = true;
    loop.stop();
  });
  center.postNotification(name, std::nullopt);
  const std::shared_ptr<Timer> deadline =
      loop.scheduleRepeatingTimer(timeout, [&] { loop.stop(); });
  loop.run();
  // The timer is invalidated and the observer removed before returning, because their callbacks
  // capture this call's locals by reference.
  if (deadline) deadline->invalidate();
  center.removeObserver(this);
  return cameBack;
}

void PeerLoop::runFor(std::optional<double> seconds) {
  RunLoop& loop = *platform_.runLoop;
  std::shared_ptr<Timer> deadline;
  if (seconds)
    deadline = loop.scheduleRepeatingTimer(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::duration<double>(*seconds)),
                                           [&] { loop.stop(); });
  loop.run();
  if (deadline) deadline->invalidate();
}

}  // namespace hv
