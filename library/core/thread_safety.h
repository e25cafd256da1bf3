// Lock annotations that clang's thread-safety analysis (-Wthread-safety)
// checks at compile time: which lock guards a field, which lock a function
// expects its caller to hold, which calls take and give back a lock. Other
// compilers (GCC, MSVC) have no such analysis; for them the macros are empty.
//
// The analysis follows one function at a time: a function that runs with a
// lock held says so with TAV_REQUIRES, and its callers are checked against
// it. It does not model a recursive lock's re-entry, nor a lock taken by one
// function and given back by another through a callback; where a function
// cannot be followed, TAV_NO_THREAD_SAFETY_ANALYSIS beside it says why.
#pragma once

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability) && __has_attribute(requires_capability)
#define TAV_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef TAV_THREAD_ANNOTATION
#define TAV_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define TAV_CAPABILITY(name) TAV_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime (or let it go for it).
#define TAV_SCOPED_CAPABILITY TAV_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only with the lock held.
#define TAV_GUARDED_BY(lock) TAV_THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose target is read and written only with the lock held.
#define TAV_PT_GUARDED_BY(lock) TAV_THREAD_ANNOTATION(pt_guarded_by(lock))
// A function called with the locks held; it returns with them held.
#define TAV_REQUIRES(...) TAV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks (none named: the object itself).
#define TAV_ACQUIRE(...) TAV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that gives the locks back (none named: the object itself).
#define TAV_RELEASE(...) TAV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that must not be called with the locks held.
#define TAV_EXCLUDES(...) TAV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function the analysis does not follow; say why beside it.
#define TAV_NO_THREAD_SAFETY_ANALYSIS TAV_THREAD_ANNOTATION(no_thread_safety_analysis)
