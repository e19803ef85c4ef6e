#include "FifoTrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::test {

using namespace std::chrono_literals;

FifoTrap::FifoTrap(const std::string& path, std::chrono::seconds patience) {
  if (::mkfifo(path.c_str(), 0600) != 0) return;
  path_ = path;
  watchdog_ = std::thread([this, patience] { watch(patience); });
}

FifoTrap::~FifoTrap() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool FifoTrap::sprung() const {
  std::lock_guard lock(mutex_);
  return sprung_;
}

void FifoTrap::watch(std::chrono::seconds patience) {
  std::unique_lock lock(mutex_);
  if (stop_.wait_for(lock, patience, [this] { return stopping_; })) return;
  // Opening for writing without waiting succeeds only while a reader has
  // the FIFO open; closing it again hands that reader the end of the file.
  do {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      sprung_ = true;
      ::close(fd);
    }
  } while (!stop_.wait_for(lock, 20ms, [this] { return stopping_; }));
}

}  // namespace hv::test
