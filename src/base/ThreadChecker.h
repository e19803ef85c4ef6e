// ThreadChecker: checks at an operation's entry that it runs on the thread
// its comment names ("the loop's thread only", "main thread").
//
// A ThreadChecker is bound to the thread that makes it. detach() unbinds it,
// for an object made on one thread and handed to another before use; the
// next check then binds it to the thread that checks. A check on any other
// thread writes one line naming the operation, the function the check stands
// in ("LinuxRunLoop::run"), to standard error and aborts.
//
// The checks are on when HV_CHECK_THREADS is 1 (the Debug and the sanitizer
// builds; see cmake/Sanitizers.cmake). Otherwise the macros below declare no
// member and make no code, and their arguments are not evaluated. Use the
// macros, not the class:
//
//   HV_THREAD_CHECKER(loopThread_);            // a member
//   HV_CHECK_THREAD(loopThread_);              // bound thread only
//   HV_DETACH_THREAD(loopThread_);             // rebind at next check
//   HV_CHECK_CALLED_ON(loop_.isLoopThread());  // a condition
//   HV_CHECK_MAIN_THREAD();                    // the process's first thread only
#pragma once

#ifndef HV_CHECK_THREADS
#define HV_CHECK_THREADS 0
#endif

#include <string>
#include <string_view>
#include <version>

#if HV_CHECK_THREADS
#include <atomic>
#include <thread>
#endif

#if defined(__cpp_lib_source_location)
#include <source_location>
// The signature of the function the macro is written in, such as
// "void hv::Foo::bar(int)".
#define HV_CURRENT_FUNCTION (std::source_location::current().function_name())
#else
// The same where the standard library has no source_location (libstdc++ 12
// under clang 14): the compiler's own name, which reads the same.
#define HV_CURRENT_FUNCTION __PRETTY_FUNCTION__
#endif

namespace hv {

// The readable name of the function whose `signature` (as source_location
// gives it) is passed: "Foo::bar" for "virtual void hv::Foo::bar(int) const",
// the enclosing function for a lambda, without the project's namespaces.
// Does not block; any thread.
std::string operationName(std::string_view signature);

#if HV_CHECK_THREADS

class ThreadChecker {
 public:
  // Bound to the calling thread. Does not block; any thread.
  ThreadChecker();

  // Whether the calling thread is the bound one; a detached checker binds to
  // the calling thread and answers YES. Does not block; any thread.
  bool isCalledOnBoundThread();

  // Unbinds the checker: the next check binds it. Does not block; any
  // thread (the one that hands the object over).
  void detach();

  // Returns when isCalledOnBoundThread(); otherwise writes "hv: <operation>
  // called on the wrong thread" to standard error and aborts, <operation>
  // being the operationName() of `signature`. Any thread.
  void check(const char* signature);

 private:
  // The default id (no thread) while detached.
  std::atomic<std::thread::id> owner_;
};

// Whether the calling thread is the process's first thread, the one main()
// runs on. Does not block; any thread.
bool isMainThread();

// Returns when `onRightThread`; otherwise fails as ThreadChecker::check.
// Any thread.
void checkCalledOnThread(bool onRightThread, const char* signature);

#define HV_THREAD_CHECKER(name) ::hv::ThreadChecker name
#define HV_CHECK_THREAD(checker) (checker).check(HV_CURRENT_FUNCTION)
#define HV_DETACH_THREAD(checker) (checker).detach()
#define HV_CHECK_CALLED_ON(onRightThread) \
  ::hv::checkCalledOnThread((onRightThread), HV_CURRENT_FUNCTION)
#define HV_CHECK_MAIN_THREAD() ::hv::checkCalledOnThread(::hv::isMainThread(), HV_CURRENT_FUNCTION)

#else

#define HV_THREAD_CHECKER(name) static_assert(true)
#define HV_CHECK_THREAD(checker) static_cast<void>(0)
#define HV_DETACH_THREAD(checker) static_cast<void>(0)
#define HV_CHECK_CALLED_ON(onRightThread) static_cast<void>(0)
#define HV_CHECK_MAIN_THREAD() static_cast<void>(0)

#endif

}  // namespace hv
