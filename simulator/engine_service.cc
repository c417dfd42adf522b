// The service thread of CSimEngine: every tick it collects, under the lock, the drops and
// connection callbacks that are due and the push batches the rate allows, then makes the
// callbacks with the lock released.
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
    if (work.Empty()) continue;
    m_delivering = true;
    lock.unlock();
    Deliver(work);
    lock.lock();
    m_delivering = false;
    m_quiet.notify_all();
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
  if (!m_paused) CollectPushes(now, elapsed, work);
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

void CSimEngine::CollectPushes(Clock::time_point now, Clock::duration elapsed, Work& work) {
  const double factor = now < m_burstUntil ? static_cast<double>(m_burstFactor) : 1.0;
  const double rate = static_cast<double>(m_settings.rate) * factor;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  m_credit =
      std::min({m_credit + rate * seconds, rate * kMaxCreditSeconds + 1.0, kMaxUpdatesPerTick});
  if (m_active.empty()) {
    m_credit = 0;
    return;
  }
  const auto updates = static_cast<int64_t>(m_credit);
  m_credit -= static_cast<double>(updates);
  std::map<TdsHandle, size_t> open;
  unsigned char record[tds::push::kSize];
  for (int64_t i = 0; i < updates; ++i) {
    const int32_t index = NextActive();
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

int32_t CSimEngine::NextActive() {
  auto next = m_active.lower_bound(m_cursor);
  if (next == m_active.end()) next = m_active.begin();
  m_cursor = *next + 1;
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
    try {
      batch.push(batch.handle, batch.records.data(), batch.count, 0);
    } catch (...) {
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

bool CSimEngine::OnServiceThread() const { return std::this_thread::get_id() == m_threadId; }

void CSimEngine::Shutdown() {
  std::thread thread;
  bool self = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    // Ends a round being delivered, as "reset" does: called from a callback, this returns
    // before the round would, and no callback may follow.
    ++m_generation;
    if (!m_thread.joinable()) return;
    self = OnServiceThread();
    thread = std::move(m_thread);
  }
  m_wake.notify_all();
  if (self) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace tdssim
