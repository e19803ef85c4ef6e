#include "platform/linux/ProcessExitWatch.h"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hv {

std::unique_ptr<ProcessExitWatch> ProcessExitWatch::start(sd_event* event, pid_t pid,
                                                          std::function<void()> onExit) {
  if (event == nullptr || pid <= 0) return nullptr;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return nullptr;
  std::unique_ptr<ProcessExitWatch> watch(new ProcessExitWatch(std::move(onExit)));
  if (sd_event_add_io(event, &watch->source_, pidfd, EPOLLIN, &ProcessExitWatch::onReadable,
                      watch.get()) < 0) {
    ::close(pidfd);
    return nullptr;
  }
  sd_event_source_set_io_fd_own(watch->source_, 1);
  return watch;
}

ProcessExitWatch::ProcessExitWatch(std::function<void()> onExit) : onExit_(std::move(onExit)) {}

ProcessExitWatch::~ProcessExitWatch() {
  HV_CHECK_THREAD(loopThread_, "ProcessExitWatch::~ProcessExitWatch");
  sd_event_source_disable_unref(source_);
}

int ProcessExitWatch::onReadable(sd_event_source* source, int, std::uint32_t, void* userdata) {
  // Once is enough: the pidfd stays readable from now on.
  sd_event_source_set_enabled(source, SD_EVENT_OFF);
  auto onExit = static_cast<ProcessExitWatch*>(userdata)->onExit_;
  onExit();
  return 0;
}

}  // namespace hv
