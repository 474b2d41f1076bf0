// Clang's thread-safety attributes: what each lock guards and which functions
// need it held. -Wthread-safety checks them; other compilers see nothing.
#pragma once

#if defined(__clang__)
// Pastes its argument between double parentheses: GUARDED_BY(m) becomes
// __attribute__((guarded_by(m))).
#define TOLBEX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TOLBEX_THREAD_ATTRIBUTE(x)
#endif

// Marks a class as a lock; the string names its kind in the warnings.
#define CAPABILITY(x) TOLBEX_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY TOLBEX_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) TOLBEX_THREAD_ATTRIBUTE(guarded_by(x))
// Guards what a pointer points to, where GUARDED_BY guards the pointer itself.
#define PT_GUARDED_BY(x) TOLBEX_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TOLBEX_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TOLBEX_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TOLBEX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TOLBEX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TOLBEX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken, as in TRY_ACQUIRE(true) on
// TryEnter.
#define TRY_ACQUIRE(...) TOLBEX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TOLBEX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TOLBEX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
