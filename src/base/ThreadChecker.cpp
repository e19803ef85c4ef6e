#include "base/ThreadChecker.h"

#if HV_CHECK_THREADS

#include <cstdio>
#include <cstdlib>

namespace hv {

namespace {

// The thread that runs the program's static initialisation: the one main()
// then runs on.
const std::thread::id kMainThread = std::this_thread::get_id();

}  // namespace

ThreadChecker::ThreadChecker() : owner_(std::this_thread::get_id()) {}

bool ThreadChecker::isCalledOnBoundThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id bound{};
  if (owner_.compare_exchange_strong(bound, self)) return true;
  return bound == self;
}

void ThreadChecker::detach() { owner_.store(std::thread::id{}); }

void ThreadChecker::check(const char* operation) {
  checkCalledOnThread(isCalledOnBoundThread(), operation);
}

bool isMainThread() { return std::this_thread::get_id() == kMainThread; }

void checkCalledOnThread(bool onRightThread, const char* operation) {
  if (onRightThread) return;
  std::fprintf(stderr, "hv: %s called on the wrong thread\n", operation);
  std::abort();
}

}  // namespace hv

#endif
