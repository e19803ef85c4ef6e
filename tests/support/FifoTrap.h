// FifoTrap: a FIFO that no one writes to, for tests that a reader never
// waits on one. A reader that opens it for reading in the usual, blocking way
// would wait for a writer for ever; so that such a test fails instead of
// hanging, a watchdog thread opens the FIFO for writing once `patience` has
// passed, which frees any reader stuck in open() (it then reads the end of
// the file), and records that it had to. The FIFO is removed on destruction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace hv::test {

class FifoTrap {
 public:
  // Makes a FIFO at `path`; path() is empty when it could not be made.
  explicit FifoTrap(const std::string& path,
                    std::chrono::seconds patience = std::chrono::seconds(10));
  ~FifoTrap();
  FifoTrap(const FifoTrap&) = delete;
  FifoTrap& operator=(const FifoTrap&) = delete;

  const std::string& path() const { return path_; }

  // Whether the watchdog found a reader still waiting on the FIFO after the
  // patience had run out, and freed it.
  bool sprung() const;

 private:
  void watch(std::chrono::seconds patience);

  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool sprung_ = false;
  std::thread watchdog_;
};

}  // namespace hv::test
