// ScopedFd: owns one open file descriptor and closes it when it goes.
//
// Move-only. An empty ScopedFd holds -1. Closing keeps the caller's errno,
// so a guard that goes out of scope on an early return does not hide the
// failure that caused it.
#pragma once

#include <utility>

namespace hv {

class ScopedFd {
 public:
  ScopedFd() = default;
  // Takes `fd` (or -1 for none). Does not block; any thread.
  explicit ScopedFd(int fd) noexcept : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  bool isValid() const { return fd_ >= 0; }
  explicit operator bool() const { return isValid(); }
  int get() const { return fd_; }

  // Gives the descriptor up without closing it; the guard holds -1 after.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and takes `fd`. Does not block (a
  // close of a socket or file here never lingers); any thread.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace hv
