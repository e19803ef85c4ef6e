// ThreadAnnotations: the lock rules of a class, written so that Clang's
// thread-safety analysis (-Wthread-safety) checks them at compile time.
//
//   Mutex mutex_;
//   int count_ HV_GUARDED_BY(mutex_);          // read or written under mutex_
//   void bumpLocked() HV_REQUIRES(mutex_);     // the caller holds mutex_
//   void bump() HV_EXCLUDES(mutex_);           // takes mutex_ itself
//
// Other compilers see nothing of them.
#pragma once

#if defined(__clang__)
#define HV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HV_THREAD_ANNOTATION(x)
#endif

#define HV_CAPABILITY(name) HV_THREAD_ANNOTATION(capability(name))
#define HV_SCOPED_CAPABILITY HV_THREAD_ANNOTATION(scoped_lockable)
#define HV_GUARDED_BY(mutex) HV_THREAD_ANNOTATION(guarded_by(mutex))
#define HV_PT_GUARDED_BY(mutex) HV_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define HV_REQUIRES(...) HV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define HV_EXCLUDES(...) HV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define HV_ACQUIRE(...) HV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define HV_RELEASE(...) HV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define HV_TRY_ACQUIRE(...) HV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define HV_ASSERT_CAPABILITY(mutex) HV_THREAD_ANNOTATION(assert_capability(mutex))
#define HV_RETURN_CAPABILITY(mutex) HV_THREAD_ANNOTATION(lock_returned(mutex))
// For the rare function whose locking the analysis cannot follow; say why
// beside it.
#define HV_NO_THREAD_SAFETY_ANALYSIS HV_THREAD_ANNOTATION(no_thread_safety_analysis)
