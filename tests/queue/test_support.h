// Helpers shared by the queue tests: an item that counts its destructions, a gate a
// handler can wait at, and a log of what a worker did and when.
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

}  // namespace queue_test

#endif  // ZIDIDIRERA_TESTS_QUEUE_TEST_SUPPORT_H_
