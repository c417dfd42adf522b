// Helpers shared by the queue tests: an item that counts its destructions, a gate a
// handler can wait at, a log of what a worker did and when, and a clock that a test
// steps by hand.
#ifndef ZIDIDIRERA_TESTS_QUEUE_TEST_SUPPORT_H_
#define ZIDIDIRERA_TESTS_QUEUE_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "queue/clock.h"
#include "queue/queue_items.h"

namespace queue_test {

class CountedItem : public CQueueTaskItem {
 public:
  explicit CountedItem(int id) { SetData("id", id); }
  ~CountedItem() override { ++destroyed; }
  static inline std::atomic<int> destroyed{0};
};

// Blocks callers of Wait until Open.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_open; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

struct Event {
  std::string what;
  uint64_t atMs;
};
using Events = std::vector<Event>;

// Safe for concurrent use.
class EventLog {
 public:
  void Add(std::string what) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_events.push_back({std::move(what), platform::MonotonicMs()});
    m_changed.notify_all();
  }
  // Waits until `done` holds for the events, at most timeoutMs; returns the events.
  Events WaitUntil(const std::function<bool(const Events&)>& done, int timeoutMs) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return done(m_events); });
    return m_events;
  }
  Events Snapshot() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Events m_events;
};

inline size_t CountOf(const Events& events, const std::string& what) {
  size_t count = 0;
  for (const Event& event : events) count += event.what == what ? 1u : 0u;
  return count;
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A clock whose time moves only when the test advances it, for one worker at a time. A
// wait on it ends as a wait on the system clock would, woken by a post, except that it
// times out once the test has advanced the time to its deadline: it looks at the
// semaphore every millisecond meanwhile, and at the time before each look.
class SteppedClock : public Clock {
 public:
  uint64_t NowMs() override { return m_nowMs.load(); }
  void Advance(uint64_t ms) { m_nowMs += ms; }

  platform::WaitResult WaitSemaphore(platform::SemaphoreHandle semaphore,
                                     uint32_t timeoutMs) override {
    const uint64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      const uint64_t look = ++m_looks;
      const bool due = NowMs() >= deadline;
      const platform::WaitResult woken = platform::WaitSemaphore(semaphore, due ? 0 : kLookMs);
      if (woken != platform::WaitResult::kTimedOut || due) return woken;
      MarkIdle(look);
    }
  }

  // Waits, at most 10 s, until the worker waits on this clock short of the wait's
  // deadline, having taken in whatever was posted to it before this call; false when it
  // never got there. A CThreadDatafeed's waits end when its next flush is due, so every
  // flush the time made due before the call has been made.
  //
  // The worker waits only once it found nothing queued, and a post that came after
  // that released the semaphore (CThreadBase::Sleep): a look begun after this call that
  // finds the semaphore unset is made in a wait begun after every earlier post was
  // handled, and it read the time after the call.
  bool WaitUntilIdle() {
    const uint64_t after = m_looks.load();
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_idle.wait_for(hold, std::chrono::seconds(10), [&] { return m_idleLook > after; });
  }

  // Lets `ms` pass between two moments when the worker is idle, so that what was posted
  // before is taken in before the time moves, and what the time made due is done on
  // return. False when the worker was not idle in time.
  bool Pass(uint64_t ms) {
    if (!WaitUntilIdle()) return false;
    Advance(ms);
    return WaitUntilIdle();
  }

 private:
  static constexpr uint32_t kLookMs = 1;

  void MarkIdle(uint64_t look) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_idleLook = look;
    m_idle.notify_all();
  }

  std::atomic<uint64_t> m_nowMs{0};
  std::atomic<uint64_t> m_looks{0};  // looks at the semaphore begun
  std::mutex m_mutex;
  std::condition_variable m_idle;
  uint64_t m_idleLook = 0;  // the last look that found the worker idle; under m_mutex
};

}  // namespace queue_test

#endif  // ZIDIDIRERA_TESTS_QUEUE_TEST_SUPPORT_H_
