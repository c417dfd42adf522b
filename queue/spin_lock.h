// A lock for a few dozen bytes of state that two threads touch now and then: the push
// path and the flush, each for a copy of one instrument's record. It costs one atomic
// exchange when free, nothing to build, and no system object, so that one can be kept
// per instrument. A holder never waits for anything else, so a waiter spins a little
// and then yields its turn.
//
// Not re-entrant. Safe for concurrent use.
#ifndef ZIDIDIRERA_QUEUE_SPIN_LOCK_H_
#define ZIDIDIRERA_QUEUE_SPIN_LOCK_H_

#include <atomic>
#include <thread>

#include "platform/thread_annotations.h"

class CAPABILITY("mutex") SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock() ACQUIRE() {
    for (int spins = 0; m_locked.exchange(true, std::memory_order_acquire); ++spins) {
      while (m_locked.load(std::memory_order_relaxed)) {
        if (++spins > kSpinsBeforeYield) std::this_thread::yield();
      }
    }
  }
  void Unlock() RELEASE() { m_locked.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 64;
  std::atomic<bool> m_locked{false};
};

class SCOPED_CAPABILITY SpinGuard {
 public:
  [[nodiscard]] explicit SpinGuard(SpinLock& lock) ACQUIRE(lock) : m_lock(lock) { m_lock.Lock(); }
  ~SpinGuard() RELEASE() { m_lock.Unlock(); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  SpinLock& m_lock;
};

#endif  // ZIDIDIRERA_QUEUE_SPIN_LOCK_H_
