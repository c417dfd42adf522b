// CDiagnosticCounters: what the hot paths count for the status message and the log's
// periodic figures. The push path and the response thread only ever bump these; the
// writer thread and the status request read them.
//
// Safe for concurrent use: every field is a relaxed atomic, so a count costs one atomic
// add and orders nothing (a reader may see one count ahead of another). On the 32-bit
// Windows build the 64-bit adds are lock-free (cmpxchg8b).
#ifndef ZIDIDIRERA_DIAGNOSTICS_COUNTERS_H_
#define ZIDIDIRERA_DIAGNOSTICS_COUNTERS_H_

#include <atomic>
#include <chrono>
#include <cstdint>

namespace diagnostics {

// The counts at one moment.
struct CounterSnapshot {
  uint64_t pushes = 0;  // records the vendor pushed
  // Pushed quotes handed to the response thread, one per instrument a push callback
  // wrote, for all its subscribers; and of those, the ones it has taken in.
  uint64_t responsesPosted = 0;
  uint64_t responsesTaken = 0;
  uint64_t responsesStored = 0;  // held by the response thread at its last flush
  uint64_t responsesSent = 0;    // handed to the host by the response thread's flushes
  uint64_t flushes = 0;
  uint64_t flushMicrosTotal = 0;
  uint64_t flushMicrosMax = 0;  // the longest flush since the max was last taken
  uint64_t hostFailures = 0;    // host callback calls that returned non-zero
  uint64_t hostThrows = 0;      // host callback calls that threw
  uint64_t lastPushMs = 0;      // platform::MonotonicMs of the last push; 0: none yet

  // Posted and not yet taken in.
  uint64_t Backlog() const {
    return responsesPosted > responsesTaken ? responsesPosted - responsesTaken : 0;
  }
};

class CDiagnosticCounters {
 public:
  // The vendor's push callback: `records` in it, `posted` responses made of them, at
  // `nowMs` (platform::MonotonicMs, which is never 0 once the process runs a while; a 0
  // is taken as 1 so that it never reads as "none yet").
  void CountPush(uint64_t records, uint64_t posted, uint64_t nowMs) noexcept {
    Add(m_pushes, records);
    Add(m_responsesPosted, posted);
    m_lastPushMs.store(nowMs == 0 ? 1 : nowMs, std::memory_order_relaxed);
  }

  // When the last push callback came (platform::MonotonicMs); 0: none yet.
  uint64_t LastPushMs() const noexcept { return m_lastPushMs.load(std::memory_order_relaxed); }

  // The response thread, for the `posted` responses it has taken in.
  void CountTaken(uint64_t posted) noexcept { Add(m_responsesTaken, posted); }

  // The response thread, after a flush that handed `sent` responses to the host in
  // `micros` (see NowMicros) and keeps `stored` responses.
  void CountFlush(uint64_t sent, uint64_t micros, uint64_t stored) noexcept {
    Add(m_flushes, 1);
    Add(m_responsesSent, sent);
    Add(m_flushMicrosTotal, micros);
    m_responsesStored.store(stored, std::memory_order_relaxed);
    // Only the response thread writes the max, apart from TakeFlushMax's reset: a lost
    // race with that reset loses one flush's figure, never a count.
    if (micros > m_flushMicrosMax.load(std::memory_order_relaxed)) {
      m_flushMicrosMax.store(micros, std::memory_order_relaxed);
    }
  }

  // The road to the host, on any thread: what the host's callback returned, or that it
  // threw.
  void CountHostCall(int result) noexcept {
    if (result != 0) Add(m_hostFailures, 1);
  }
  void CountHostThrow() noexcept { Add(m_hostThrows, 1); }

  CounterSnapshot Read() const noexcept;
  // The longest flush since the last call, which starts a new period.
  uint64_t TakeFlushMax() noexcept {
    return m_flushMicrosMax.exchange(0, std::memory_order_relaxed);
  }

  // A steady clock in microseconds, for timing a flush.
  static uint64_t NowMicros() noexcept {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

 private:
  static void Add(std::atomic<uint64_t>& counter, uint64_t n) noexcept {
    counter.fetch_add(n, std::memory_order_relaxed);
  }

  std::atomic<uint64_t> m_pushes{0};
  std::atomic<uint64_t> m_responsesPosted{0};
  std::atomic<uint64_t> m_responsesTaken{0};
  std::atomic<uint64_t> m_responsesStored{0};
  std::atomic<uint64_t> m_responsesSent{0};
  std::atomic<uint64_t> m_flushes{0};
  std::atomic<uint64_t> m_flushMicrosTotal{0};
  std::atomic<uint64_t> m_flushMicrosMax{0};
  std::atomic<uint64_t> m_hostFailures{0};
  std::atomic<uint64_t> m_hostThrows{0};
  std::atomic<uint64_t> m_lastPushMs{0};
};

inline CounterSnapshot CDiagnosticCounters::Read() const noexcept {
  const auto get = [](const std::atomic<uint64_t>& counter) {
    return counter.load(std::memory_order_relaxed);
  };
  CounterSnapshot s;
  s.pushes = get(m_pushes);
  s.responsesPosted = get(m_responsesPosted);
  s.responsesTaken = get(m_responsesTaken);
  s.responsesStored = get(m_responsesStored);
  s.responsesSent = get(m_responsesSent);
  s.flushes = get(m_flushes);
  s.flushMicrosTotal = get(m_flushMicrosTotal);
  s.flushMicrosMax = get(m_flushMicrosMax);
  s.hostFailures = get(m_hostFailures);
  s.hostThrows = get(m_hostThrows);
  s.lastPushMs = get(m_lastPushMs);
  return s;
}

}  // namespace diagnostics

#endif  // ZIDIDIRERA_DIAGNOSTICS_COUNTERS_H_
