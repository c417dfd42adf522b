// The service thread of CSimEngine: every tick it collects, under the lock, the drops and
// connection callbacks that are due and the push batches the rate allows, then makes the
// callbacks with the lock released. The second push thread does the same with pushes
// only, at the second rate.
#include <algorithm>

#include "simulator/engine.h"
#include "vendor/tds_records.h"

namespace tdssim {
namespace {

constexpr auto kTick = std::chrono::milliseconds(10);
constexpr int32_t kBatchLimit = 100;
// Credit left over after a stall (a slow callback) is capped, so pushes do not flood;
// so is the work of one tick, whatever rate and burst ask for.
constexpr double kMaxCreditSeconds = 0.25;
constexpr double kMaxUpdatesPerTick = 10000;

}  // namespace

void CSimEngine::ServiceLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  Clock::time_point last = Clock::now();
  while (!m_stopping) {
    m_wake.wait_until(lock, last + kTick, [this] { return m_stopping || m_wakeRequested; });
    m_wakeRequested = false;
    if (m_stopping) break;
    const Clock::time_point now = Clock::now();
    Work work;
    try {
      work = CollectWork(now, now - last);
    } catch (...) {
      // Out of memory: skip this tick.
    }
    last = now;
    if (!work.Empty()) DeliverRound(work, lock);
  }
}

// Sleeps while there is nothing to push, so that a second rate of 0 costs nothing.
void CSimEngine::SecondLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto pushing = [this] { return m_settings.second_rate > 0 && !m_paused; };
  while (!m_stopping) {
    m_wake.wait(lock, [&] { return m_stopping || pushing(); });
    Clock::time_point last = Clock::now();
    while (!m_stopping && pushing()) {
      m_wake.wait_until(lock, last + kTick, [this] { return m_stopping; });
      if (m_stopping) break;
      const Clock::time_point now = Clock::now();
      Work work;
      work.generation = m_generation.load();
      try {
        CollectPushes(m_secondPusher, m_settings.second_rate, now, now - last, work);
      } catch (...) {
        work.batches.clear();  // out of memory: skip this tick
      }
      last = now;
      m_counters.second_pushes += static_cast<int64_t>(work.batches.size());
      if (!work.Empty()) DeliverRound(work, lock);
    }
    m_secondPusher.credit = 0;
  }
}

CSimEngine::Work CSimEngine::CollectWork(Clock::time_point now, Clock::duration elapsed) {
  Work work;
  work.generation = m_generation.load();
  if (m_settings.drop_every_ms > 0 && now >= m_nextPeriodicDrop) {
    DropAll();
    m_nextPeriodicDrop = now + std::chrono::milliseconds(m_settings.drop_every_ms);
  }
  CollectConnections(now, work);
  if (!m_paused && m_replay) CollectReplay(now, work);
  if (!m_paused && !m_replay) CollectPushes(m_pusher, m_settings.rate, now, elapsed, work);
  return work;
}

void CSimEngine::CollectConnections(Clock::time_point now, Work& work) {
  for (auto& entry : m_instances) {
    Instance& instance = entry.second;
    const bool repeat = instance.awaiting_reconnect && now >= instance.next_connection_callback;
    if (!instance.drop_notice && !repeat) continue;
    instance.drop_notice = false;
    instance.next_connection_callback =
        m_settings.reconnect_ms > 0 ? now + std::chrono::milliseconds(m_settings.reconnect_ms)
                                    : Clock::time_point::max();
    if (instance.connection == nullptr) continue;
    work.connections.push_back(instance.connection);
    ++m_counters.connection_callbacks;
  }
}

// Bursts speed up both push threads alike.
void CSimEngine::CollectPushes(Pusher& pusher, int64_t baseRate, Clock::time_point now,
                               Clock::duration elapsed, Work& work) {
  const double factor = now < m_burstUntil ? static_cast<double>(m_burstFactor) : 1.0;
  const double rate = static_cast<double>(baseRate) * factor;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  double& credit = pusher.credit;
  credit = std::min({credit + rate * seconds, rate * kMaxCreditSeconds + 1.0, kMaxUpdatesPerTick});
  if (m_active.empty()) {
    credit = 0;
    return;
  }
  const auto updates = static_cast<int64_t>(credit);
  credit -= static_cast<double>(updates);
  std::map<TdsHandle, size_t> open;
  unsigned char record[tds::push::kSize];
  for (int64_t i = 0; i < updates; ++i) {
    const int32_t index = NextActive(pusher);
    m_book->Update(index);
    m_book->WritePush(index, record);
    m_lastPushed[static_cast<size_t>(index)].assign(record, record + sizeof record);
    for (const auto& entry : m_instances) {
      const Instance& instance = entry.second;
      if (instance.push != nullptr && instance.subscribed[static_cast<size_t>(index)]) {
        AddToBatch(entry.first, instance, record, open, work);
      }
    }
  }
}

int32_t CSimEngine::NextActive(Pusher& pusher) {
  auto next = m_active.lower_bound(pusher.cursor);
  if (pusher.forward) {
    if (next == m_active.end()) next = m_active.begin();
    pusher.cursor = *next + 1;
  } else {
    if (next == m_active.begin()) next = m_active.end();
    pusher.cursor = *--next;  // the largest below the last one, round to the top
  }
  return *next;
}

void CSimEngine::AddToBatch(TdsHandle handle, const Instance& instance, const unsigned char* record,
                            std::map<TdsHandle, size_t>& open, Work& work) {
  auto found = open.find(handle);
  if (found == open.end() || work.batches[found->second].count == kBatchLimit) {
    work.batches.push_back(Batch{handle, instance.push, {}, 0});
    work.batches.back().records.reserve(kBatchLimit * tds::push::kSize);
    found = open.insert_or_assign(handle, work.batches.size() - 1).first;
    ++m_counters.pushes;
  }
  Batch& batch = work.batches[found->second];
  batch.records.insert(batch.records.end(), record, record + tds::push::kSize);
  ++batch.count;
  ++m_counters.records_pushed;
}

// Connection callbacks go first, so that pushes collected with them follow a reconnect.
// A "reset" or a "stop" during the round cancels the rest of it.
void CSimEngine::Deliver(const Work& work) {
  for (TdsCallback connection : work.connections) {
    if (m_generation.load() != work.generation) return;
    try {
      connection();
    } catch (...) {
      // Nothing a callback throws may end the service thread.
    }
  }
  for (const Batch& batch : work.batches) {
    if (m_generation.load() != work.generation) return;
    const Clock::time_point start = Clock::now();
    try {
      batch.push(batch.handle, batch.records.data(), batch.count, 0);
    } catch (...) {
    }
    const int64_t took =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    int64_t longest = m_pushMaxUs.load();
    while (took > longest && !m_pushMaxUs.compare_exchange_weak(longest, took)) {
    }
  }
}

int32_t CSimEngine::DropAll() {
  int32_t dropped = 0;
  for (auto& entry : m_instances) {
    Instance& instance = entry.second;
    if (!instance.logged_in) continue;
    instance.logged_in = false;
    ForgetSubscriptions(instance);
    if (m_replay) m_replay->Forget(entry.first);
    instance.awaiting_reconnect = true;
    instance.drop_notice = true;
    ++dropped;
  }
  m_counters.drops += dropped;
  if (dropped > 0) {
    m_wakeRequested = true;
    m_wake.notify_all();
  }
  return dropped;
}

// Joining a push thread from inside a callback could wait for ever: that thread's
// callback may wait for a lock the caller holds. The threads then end by themselves.
void CSimEngine::Shutdown() {
  std::thread threads[2];
  const bool inCallback = InCallback();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    // Ends a round being delivered, as "reset" does: called from a callback, this returns
    // before the round would, and no callback may follow.
    ++m_generation;
    threads[0] = std::move(m_thread);
    threads[1] = std::move(m_second);
  }
  m_wake.notify_all();
  for (std::thread& thread : threads) {
    if (!thread.joinable()) continue;
    if (inCallback) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  if (inCallback) return;
  std::vector<std::thread> reporters;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_quiet.wait(lock, [this] { return m_busy == 0; });
    reporters.swap(m_reporters);
  }
  for (std::thread& reporter : reporters) reporter.join();
}

}  // namespace tdssim
