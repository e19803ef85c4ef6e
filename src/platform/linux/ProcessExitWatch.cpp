/*
 * Adds a process handle's pidfd to an sd-event loop as an EPOLLIN source and runs the stored
 * callback when it turns readable, which happens when the process exits. process_ is declared
 * before source_, so the source is removed before the shared handle can close its descriptor.
 */
#include "platform/linux/ProcessExitWatch.h"

#include <sys/epoll.h>

namespace hv {

std::unique_ptr<ProcessExitWatch> ProcessExitWatch::start(
    sd_event* event, std::shared_ptr<const ProcessHandle> process, std::function<void()> onExit) {
  if (event == nullptr || !process) return nullptr;
  const int pidfd = process->descriptor();
  std::unique_ptr<ProcessExitWatch> watch(
      new ProcessExitWatch(std::move(process), std::move(onExit)));
  sd_event_source* source = nullptr;
  if (sd_event_add_io(event, &source, pidfd, EPOLLIN, &ProcessExitWatch::onReadable, watch.get()) <
      0)
    return nullptr;
  watch->source_.reset(source);
  return watch;
}

ProcessExitWatch::ProcessExitWatch(std::shared_ptr<const ProcessHandle> process,
                                   std::function<void()> onExit)
    : process_(std::move(process)), onExit_(std::move(onExit)) {}

ProcessExitWatch::~ProcessExitWatch() { HV_CHECK_THREAD(loopThread_); }

int ProcessExitWatch::onReadable(sd_event_source* source, int, std::uint32_t, void* userdata) {
  // Once is enough: the pidfd stays readable from now on.
  sd_event_source_set_enabled(source, SD_EVENT_OFF);
  // Copied before the call because onExit may destroy the watch, and with it onExit_.
  auto onExit = static_cast<ProcessExitWatch*>(userdata)->onExit_;
  onExit();
  return 0;
}

}  // namespace hv
