// The control API of CSimEngine: fault commands, counters and views of the state.
#include <algorithm>
#include <cstring>

#include "simulator/engine.h"
#include "vendor/tds_records.h"

namespace tdssim {

// The text is parsed before the lock is taken, so malformed text returns -1 without touching any
// state. A replay command carries a path and is handled here; it never reaches Execute.
int CSimEngine::Control(const char* text) {
  if (std::string path; ParseReplayCommand(text, &path)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return StartReplay(path, Clock::now());
  }
  Command command{};
  if (!ParseCommand(text, &command)) return -1;
  // A unique_lock, because Execute may let go of it: WaitQuiet releases it while waiting, and
  // "stop" unlocks it for good.
  std::unique_lock<std::mutex> lock(m_mutex);
  return Execute(command, lock);
}

// Returns the number of instances dropped for a drop, milliseconds for push-max, 0 for the other
// commands and -1 for a kind without a case.
int CSimEngine::Execute(const Command& command, std::unique_lock<std::mutex>& lock) {
  const Clock::time_point now = Clock::now();
  switch (command.kind) {
    case CommandKind::kDrop:
      return DropAll();
    case CommandKind::kRefuse:
      m_refuse = command.value;
      return 0;
    case CommandKind::kBurst:
      // CollectPushes multiplies the rate by the factor until the deadline: at rate 1000, a factor
      // of 5 for 2000 ms gives about 50 updates per 10 ms tick instead of 10.
      m_burstFactor = command.value;
      m_burstUntil = now + std::chrono::milliseconds(command.value2);
      return 0;
    case CommandKind::kRate:
      m_settings.rate = command.value;
      return 0;
    case CommandKind::kDropEvery:
      m_settings.drop_every_ms = command.value;
      // Starts a full period from now; CollectWork would otherwise compare against the deadline
      // left from before.
      m_nextPeriodicDrop = now + std::chrono::milliseconds(command.value);
      return 0;
    case CommandKind::kReconnect:
      m_settings.reconnect_ms = command.value;
      return 0;
    case CommandKind::kLoginDelay:
      m_settings.login_delay_ms = command.value;
      return 0;
    case CommandKind::kSubscribeDelay:
      m_settings.subscribe_delay_ms = command.value;
      return 0;
    case CommandKind::kSnapshotDelay:
      m_settings.snapshot_delay_ms = command.value;
      return 0;
    case CommandKind::kFreeCallback:
      // The count restarts with the setting: with 3, the third, sixth and ninth eligible releases
      // call back. 0 turns it off.
      m_freeCallbacks = InsideCallbacks{command.value, 0};
      return 0;
    case CommandKind::kPushMax: {
      // Read and cleared in one atomic step, since Deliver updates the maximum without the lock.
      // The division rounds down, so 1999 us is reported as 1.
      const int64_t us = m_pushMaxUs.exchange(0);
      return static_cast<int>(std::min<int64_t>(us / 1000, INT32_MAX));
    }
    case CommandKind::kLoginCallback:
      m_loginCallbacks = InsideCallbacks{command.value, 0};
      return 0;
    case CommandKind::kSubscribeCallback:
      m_subscribeCallbacks = InsideCallbacks{command.value, 0};
      return 0;
    case CommandKind::kSecondRate:
      m_settings.second_rate = command.value;
      StartSecondPusher();
      // The second push thread sleeps without a timeout while its rate is 0, so it needs this to
      // notice the new one.
      m_wake.notify_all();
      return 0;
    case CommandKind::kPause:
      // Set before the wait, which releases the lock: the push threads could otherwise collect new
      // pushes meanwhile. Connection callbacks are not held back by a pause.
      m_paused = true;
      WaitQuiet(lock);
      return 0;
    case CommandKind::kResume:
      m_paused = false;
      m_wake.notify_all();
      return 0;
    case CommandKind::kReset:
      // Goes before the wait, so that the new generation cuts a running round short after its
      // current callback.
      Reset();
      WaitQuiet(lock);
      return 0;
    case CommandKind::kStop:
      lock.unlock();  // Shutdown takes it, and waits for the thread
      Shutdown();
      return 0;
  }
  return -1;
}

// From inside a callback it cannot wait: its own callback would never end, and one on
// another thread may wait for a lock the caller holds.
void CSimEngine::WaitQuiet(std::unique_lock<std::mutex>& lock) {
  if (InCallback()) return;
  m_quiet.wait(lock, [this] { return m_busy == 0; });
}

// The universe and prices stay; so do outstanding results, which are still released.
void CSimEngine::Reset() {
  m_instances.clear();
  std::fill(m_subscribers.begin(), m_subscribers.end(), 0);
  m_active.clear();
  m_pusher = Pusher{};
  m_secondPusher = Pusher{false};
  // Emptied, not removed: the slots are addressed by universe index, and LastPushed takes an empty
  // one as nothing pushed.
  for (std::vector<unsigned char>& record : m_lastPushed) record.clear();
  m_counters = TdsSimCounters{};
  m_paused = false;
  m_burstFactor = 1;
  m_burstUntil = Clock::time_point();
  const uint64_t seed = m_settings.seed;
  ApplySettings(ReadSettings(), Clock::now());
  // The fresh settings may name another seed, but the universe is not rebuilt, so the seed in use
  // is kept.
  if (m_universe) m_settings.seed = seed;
  if (m_replay) m_retiredReplays.push_back(std::move(m_replay));  // its texts stay
  if (m_universe) LoadReplayFromEnvironment(Clock::now());
  m_configured = true;
  ++m_generation;
  StartSecondPusher();
  m_wake.notify_all();
}

int CSimEngine::Stats(TdsSimCounters* counters) {
  if (counters == nullptr) return -1;
  std::lock_guard<std::mutex> lock(m_mutex);
  *counters = m_counters;
  // Computed on the caller's copy. An instrument that two instances subscribe to counts twice.
  counters->subscribed = 0;
  for (const auto& entry : m_instances) counters->subscribed += entry.second.subscribed_count;
  counters->live_allocations = m_heap.Live();
  return 0;
}

// Returns 1 after copying tds::push::kSize bytes, which `record` must have room for; otherwise 0,
// with `record` untouched.
int CSimEngine::LastPushed(const char* market, const char* code, void* record) {
  if (market == nullptr || code == nullptr || record == nullptr) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_universe) return 0;
  const Market* found = m_universe->FindMarket(market);
  if (found == nullptr) return 0;
  const int32_t index = m_universe->FindCode(*found, code);
  if (index < 0) return 0;
  const std::vector<unsigned char>& last = m_lastPushed[static_cast<size_t>(index)];
  if (last.size() != tds::push::kSize) return 0;
  std::memcpy(record, last.data(), last.size());
  return 1;
}

int CSimEngine::InstanceState(TdsHandle handle, TdsSimInstanceInfo* info) {
  if (info == nullptr) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  const Instance* instance = Find(handle);
  if (instance == nullptr) return 0;
  info->logged_in = instance->logged_in ? 1 : 0;
  info->awaiting_reconnect = instance->awaiting_reconnect ? 1 : 0;
  info->subscribed = instance->subscribed_count;
  info->endpoints = static_cast<int32_t>(instance->endpoints.size());
  return 1;
}

int CSimEngine::Endpoint(TdsHandle handle, int32_t index, TdsSimEndpointInfo* endpoint) {
  if (endpoint == nullptr || index < 0) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  const Instance* instance = Find(handle);
  if (instance == nullptr || static_cast<size_t>(index) >= instance->endpoints.size()) return 0;
  const EndpointEntry& entry = instance->endpoints[static_cast<size_t>(index)];
  // string::copy writes no terminator. Zeroing first and copying at most one byte less than the
  // field keeps the text terminated, cutting a longer name short.
  std::memset(endpoint, 0, sizeof *endpoint);
  entry.group.copy(endpoint->group, sizeof endpoint->group - 1);
  entry.host.copy(endpoint->host, sizeof endpoint->host - 1);
  endpoint->port = entry.port;
  return 1;
}

}  // namespace tdssim
