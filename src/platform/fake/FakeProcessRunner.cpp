/*
 * Records each requested run under the mutex, then answers through the scripted handler for that
 * kind of run, or with a default when none is set.
 */
#include "platform/fake/FakeProcessRunner.h"

namespace hv {

std::optional<std::string> FakeProcessRunner::runCapturingOutput(
    const std::string& program, const std::vector<std::string>& arguments) {
  Run run{program, arguments, true};
  std::function<std::optional<std::string>(const Run&)> handler;
  {
    MutexLock lock(mutex_);
    runs_.push_back(run);
    // The handler is copied out and called after the lock is released, so a handler may call
    // runs() or install a new handler without deadlock.
    handler = output_;
  }
  // Without a handler the answer is empty output, never nullopt.
  return handler ? handler(run) : std::optional<std::string>(std::string());
}

std::optional<int> FakeProcessRunner::runAndWait(const std::string& program,
                                                 const std::vector<std::string>& arguments) {
  Run run{program, arguments, false};
  std::function<std::optional<int>(const Run&)> handler;
  {
    MutexLock lock(mutex_);
    runs_.push_back(run);
    handler = status_;
  }
  // Without a handler the exit status is 0.
  return handler ? handler(run) : std::optional<int>(0);
}

void FakeProcessRunner::setOutputHandler(
    std::function<std::optional<std::string>(const Run&)> handler) {
  MutexLock lock(mutex_);
  output_ = std::move(handler);
}

void FakeProcessRunner::setStatusHandler(std::function<std::optional<int>(const Run&)> handler) {
  MutexLock lock(mutex_);
  status_ = std::move(handler);
}

std::vector<FakeProcessRunner::Run> FakeProcessRunner::runs() const {
  MutexLock lock(mutex_);
  return runs_;
}

void FakeProcessRunner::clearRuns() {
  MutexLock lock(mutex_);
  runs_.clear();
}

}  // namespace hv
