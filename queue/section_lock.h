// The lock wrappers used throughout the plug-in: SectionLock (one re-entrant critical
// section), SectionGuard (a scoped hold on one) and NamedLock (a critical section with
// a stored name, the lock of the singleton's creation).
//
// What the comments say of a hold, debug builds (no NDEBUG) check: AssertHeld and
// Unlock from a thread that does not hold the lock write what went wrong to stderr and
// abort. A release build checks only where it costs nothing: FairSectionLock, which
// knows its owner anyway, ignores an Unlock from another thread.
#ifndef ZIDIDIRERA_QUEUE_SECTION_LOCK_H_
#define ZIDIDIRERA_QUEUE_SECTION_LOCK_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/thread_annotations.h"

// One critical section, initialised on construction and deleted on destruction. The
// thread that holds it may enter it again. Safe for concurrent use.
class CAPABILITY("mutex") SectionLock {
 public:
  SectionLock();
  ~SectionLock();
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

  void Lock() ACQUIRE();
  // Enters without waiting; true when this thread now holds the lock.
  bool TryLock() TRY_ACQUIRE(true);
  void Unlock() RELEASE();  // debug: aborts unless this thread holds the lock
  // Debug: aborts unless this thread holds the lock; nothing in a release build.
  void AssertHeld() const ASSERT_CAPABILITY(this);

 private:
  platform::CriticalSection m_section;
#ifndef NDEBUG
  // Who holds the section and how often; written by the holder only.
  void NoteEntered();
  std::atomic<std::thread::id> m_owner{std::thread::id()};
  int m_depth = 0;
#endif
};

// Holds a SectionLock from construction to destruction; a null lock holds nothing.
// Always give the guard a name: a temporary would unlock at once.
class SCOPED_CAPABILITY SectionGuard {
 public:
  [[nodiscard]] explicit SectionGuard(SectionLock* lock) ACQUIRE(lock);
  [[nodiscard]] explicit SectionGuard(SectionLock& lock) ACQUIRE(lock);
  // Takes over a hold this thread has just taken (a TryLock that succeeded).
  enum AdoptTag { kAdopt };
  [[nodiscard]] SectionGuard(SectionLock& lock, AdoptTag) REQUIRES(lock) : m_lock(&lock) {}
  ~SectionGuard() RELEASE();
  SectionGuard(const SectionGuard&) = delete;
  SectionGuard& operator=(const SectionGuard&) = delete;

 private:
  SectionLock* m_lock;
};

// A re-entrant lock that lets its waiters in in the order they came. A critical section
// is not fair: a thread that lets go and takes it again at once, as a flush does with one
// host call per response, wins it again and again over a thread that has been waiting
// all along. Here a waiting thread gets the lock after at most the holds of those that
// came before it. Safe for concurrent use.
class CAPABILITY("mutex") FairSectionLock {
 public:
  FairSectionLock() = default;
  FairSectionLock(const FairSectionLock&) = delete;
  FairSectionLock& operator=(const FairSectionLock&) = delete;

  void Lock() ACQUIRE();
  // From a thread that does not hold the lock: aborts in a debug build, does nothing in
  // a release build.
  void Unlock() RELEASE();
  // Debug: aborts unless this thread holds the lock; nothing in a release build.
  void AssertHeld() const ASSERT_CAPABILITY(this);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_turnChanged;
  uint64_t m_nextTicket = 0;  // the ticket of the next thread to come
  uint64_t m_serving = 0;     // the ticket whose holder may have the lock
  std::thread::id m_owner;
  int m_depth = 0;  // holds of m_owner; 0 when free
};

// Holds a FairSectionLock from construction to destruction.
class SCOPED_CAPABILITY FairSectionGuard {
 public:
  [[nodiscard]] explicit FairSectionGuard(FairSectionLock& lock) ACQUIRE(lock) : m_lock(lock) {
    m_lock.Lock();
  }
  ~FairSectionGuard() RELEASE() { m_lock.Unlock(); }
  FairSectionGuard(const FairSectionGuard&) = delete;
  FairSectionGuard& operator=(const FairSectionGuard&) = delete;

 private:
  FairSectionLock& m_lock;
};

// A critical section with a name (default "bexil_lock"). Created either at once or by
// Create; destroyed by Destroy or by the destructor when still created.
class CAPABILITY("mutex") NamedLock {
 public:
  static constexpr const char* kDefaultName = "bexil_lock";
  static constexpr int kNameBound = 255;  // bytes copied into m_name, NUL included

  explicit NamedLock(bool createNow);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Stores `name`, or the default name when it is null or longer than 254 characters,
  // and initialises the critical section. Always true.
  bool Create(const char* name);
  bool Lock() ACQUIRE();
  bool Unlock() RELEASE();
  bool Destroy();

  const char* GetName() const { return m_name; }
  bool IsCreated() const { return m_created; }

 private:
  platform::CriticalSection m_section;
  char m_name[256];
  bool m_created;
};

// Holds a NamedLock from construction to destruction, also when the scope is left by an
// exception.
class SCOPED_CAPABILITY NamedLockGuard {
 public:
  [[nodiscard]] explicit NamedLockGuard(NamedLock& lock) ACQUIRE(lock) : m_lock(lock) {
    m_lock.Lock();
  }
  ~NamedLockGuard() RELEASE() { m_lock.Unlock(); }
  NamedLockGuard(const NamedLockGuard&) = delete;
  NamedLockGuard& operator=(const NamedLockGuard&) = delete;

 private:
  NamedLock& m_lock;
};

#endif  // ZIDIDIRERA_QUEUE_SECTION_LOCK_H_
