// Clang thread-safety annotations. They compile to nothing elsewhere; the clang build
// with -Wthread-safety -Werror checks the lock discipline they state.
#ifndef ZIDIDIRERA_PLATFORM_THREAD_ANNOTATIONS_H_
#define ZIDIDIRERA_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define ZDR_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The arguments vanish with the macro, so a wrong lock name in an annotation goes unnoticed until
// a clang build.
#define ZDR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZDR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZDR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZDR_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points to; the pointer itself can still be read or changed without the
// lock unless GUARDED_BY is added.
#define PT_GUARDED_BY(x) ZDR_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZDR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZDR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds the locks on entry and still holds them on return.
#define REQUIRES(...) ZDR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) ZDR_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
#define ACQUIRE(...) ZDR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZDR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZDR_THREAD_ANNOTATION(assert_capability(x))
// The first argument is the return value that means the lock was taken, as in TRY_ACQUIRE(true).
#define TRY_ACQUIRE(...) ZDR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZDR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZDR_THREAD_ANNOTATION(lock_returned(x))
// Turns off the checks inside the function's body only; its callers are still held to its other
// annotations.
#define NO_THREAD_SAFETY_ANALYSIS ZDR_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // ZIDIDIRERA_PLATFORM_THREAD_ANNOTATIONS_H_
