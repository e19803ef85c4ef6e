/*
 * Built only with HV_CHECK_THREADS. A checker binds to its creating thread; after detach() the
 * next thread that checks claims it.
 */
#include "platform/ThreadChecker.h"

#if HV_CHECK_THREADS

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace hv {

ThreadChecker::ThreadChecker() : owner_(std::this_thread::get_id()) {}

bool ThreadChecker::isCalledOnBoundThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id bound{};
  // Stores self only when unbound; otherwise bound receives the current owner for the comparison.
  if (owner_.compare_exchange_strong(bound, self)) return true;
  return bound == self;
}

void ThreadChecker::detach() { owner_.store(std::thread::id{}); }

void ThreadChecker::check(const char* operation) {
  checkCalledOnThread(isCalledOnBoundThread(), operation);
}

// On Linux the main thread's id equals the process id.
bool isMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

void checkCalledOnThread(bool onRightThread, const char* operation) {
  if (onRightThread) return;
  std::fprintf(stderr, "hv: %s called on the wrong thread\n", operation);
  std::abort();
}

}  // namespace hv

#endif
