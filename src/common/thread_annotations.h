// Clang's thread-safety attributes, so that clang (-Wthread-safety) checks
// which lock a function needs and which data a lock guards. Other compilers
// see nothing.
//
//   class CAPABILITY("mutex") Gate { void enter() ACQUIRE(); void leave() RELEASE(); };
//   int count GUARDED_BY(gate);
//   void bump() REQUIRES(gate);
//
// The list lock nests, which the analysis cannot follow: what must run under
// it takes a ListLockHeld instead (lock/list_lock.h), which every compiler
// checks.
#pragma once

#if defined(__clang__)
#define CALLLOG_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CALLLOG_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CALLLOG_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CALLLOG_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CALLLOG_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CALLLOG_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) CALLLOG_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) CALLLOG_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) CALLLOG_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CALLLOG_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CALLLOG_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) CALLLOG_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) CALLLOG_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CALLLOG_THREAD_ANNOTATION(no_thread_safety_analysis)
