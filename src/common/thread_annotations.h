// Clang's thread-safety attributes, under the usual names: which mutex
// guards a member, which a function needs held, takes or gives back. With
// -Wthread-safety clang checks every use at compile time; other compilers
// see nothing.
#pragma once

#if defined(__clang__)
#define PLENZOR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define PLENZOR_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (a mutex).
#define CAPABILITY(name) PLENZOR_THREAD_ATTRIBUTE(capability(name))
// A type whose object holds a lock from its making to its end.
#define SCOPED_CAPABILITY PLENZOR_THREAD_ATTRIBUTE(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(lock) PLENZOR_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(lock) PLENZOR_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// A function called with the locks held, which it leaves held.
#define REQUIRES(...) PLENZOR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function called without the locks held (it takes them itself).
#define EXCLUDES(...) PLENZOR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that takes the locks (no argument: the object itself).
#define ACQUIRE(...) PLENZOR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// A function that gives the locks back (no argument: the object itself).
#define RELEASE(...) PLENZOR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// Left out of the check: for what the attributes cannot say.
#define NO_THREAD_SAFETY_ANALYSIS \
  PLENZOR_THREAD_ATTRIBUTE(no_thread_safety_analysis)
