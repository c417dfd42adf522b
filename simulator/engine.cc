// The vendor functions of CSimEngine: instances, endpoints, login, code lists,
// subscriptions, snapshots and the release of results.
#include "simulator/engine.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "simulator/lifetime.h"
#include "vendor/tds_records.h"

namespace tdssim {
namespace {

constexpr size_t kMaxInstances = 64;
constexpr size_t kMaxEndpoints = 64;
// One byte less than the field, so that Endpoint can copy the longest accepted text and still
// leave a NUL.
constexpr size_t kMaxGroup = sizeof(TdsSimEndpointInfo::group) - 1;
constexpr size_t kMaxHost = sizeof(TdsSimEndpointInfo::host) - 1;
constexpr size_t kMaxCredential = 1024;
constexpr size_t kMaxSnapshotRecords = 20000;
constexpr char kVersion[] = "2.0.7";

// What TdsLogin hands out: TdsLoginResult's status first, then our own fields.
struct LoginResultRecord {
  int32_t status;
  int32_t session;
  char message[56];
};
static_assert(offsetof(LoginResultRecord, status) == offsetof(TdsLoginResult, status),
              "the status leads the login result");

bool VersionMatches(const char (&version)[20]) {
  // The memchr comes first because strcmp would run past the 20 bytes of a version that has no
  // NUL.
  return std::memchr(version, 0, sizeof version) != nullptr && std::strcmp(version, kVersion) == 0;
}

// Copies `text` if it has a NUL within `max` + 1 bytes; reads no further.
bool BoundedText(const char* text, size_t max, std::string* out) {
  if (text == nullptr) return false;
  size_t length = 0;
  while (length <= max && text[length] != '\0') ++length;
  // The loop stops at max + 1. With max 3, "abc" ends at length 3 and passes; "abcd" stops at
  // length 4 and is refused, not cut short.
  if (length > max) return false;
  out->assign(text, length);
  return true;
}

// A slot holds a callback of either type as void(*)(); the push slot's is cast back.
template <typename Callback>
Callback FromSlot(TdsCallbackSlot slot) {
  return reinterpret_cast<Callback>(slot);
}

}  // namespace

CSimEngine& CSimEngine::Get() {
  static CSimEngine* const engine = new CSimEngine();
  return *engine;
}

// Null for an unknown handle. The pointer stays good while other instances are added, as map nodes
// do not move, but Reset clears the map, so it must not be kept once m_mutex is released.
CSimEngine::Instance* CSimEngine::Find(TdsHandle handle) {
  const auto found = m_instances.find(handle);
  return found == m_instances.end() ? nullptr : &found->second;
}

TdsHandle CSimEngine::CreateInstance(const VendorInitRecord* init) {
  const Clock::time_point entered = Clock::now();
  if (init == nullptr || !VersionMatches(init->version)) return 0;
  const SimSettings settings = ReadSettings();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_instances.size() >= kMaxInstances || m_lastHandle == INT32_MAX) return 0;
  const bool first = !m_configured;
  if (!m_configured) ApplySettings(settings, Clock::now());
  m_configured = true;
  if (!m_universe) {
    m_universe.reset(new CUniverse(m_settings.seed));
    m_book.reset(new CQuoteBook(*m_universe, m_settings.seed));
    m_subscribers.assign(static_cast<size_t>(m_universe->Size()), 0);
    m_lastPushed.resize(static_cast<size_t>(m_universe->Size()));
  }
  if (first) LoadReplayFromEnvironment(entered);
  StartService();
  Instance instance;
  instance.account = settings.account;
  instance.password = settings.password;
  instance.connection = FromSlot<TdsCallback>(init->slots[kTdsConnectionSlot]);
  instance.push = FromSlot<TdsPushCallback>(init->slots[kTdsPushSlot]);
  instance.next_connection_callback = Clock::time_point::max();
  instance.subscribed.assign(static_cast<size_t>(m_universe->Size()), 0);
  const TdsHandle handle = ++m_lastHandle;
  m_instances.emplace(handle, std::move(instance));
  ++m_counters.instances;
  return handle;
}

void CSimEngine::ApplySettings(const SimSettings& settings, Clock::time_point now) {
  m_settings = settings;
  m_refuse = settings.refuse;
  m_nextPeriodicDrop = now + std::chrono::milliseconds(settings.drop_every_ms);
  m_loginCallbacks = InsideCallbacks{settings.login_callback_every, 0};
  m_subscribeCallbacks = InsideCallbacks{settings.subscribe_callback_every, 0};
  m_freeCallbacks = InsideCallbacks{settings.free_callback_every, 0};
}

void CSimEngine::StartService() {
  if (!m_thread.joinable() && !m_stopping) {
    ArrangeServiceShutdown([] { CSimEngine::Get().Shutdown(); });
    m_thread = std::thread(&CSimEngine::ServiceLoop, this);
  }
  StartSecondPusher();
}

// Only once it is asked for, so that a process that never sets a second rate never has
// the thread; it then stays, idle while the rate is 0.
void CSimEngine::StartSecondPusher() {
  if (m_second.joinable() || m_stopping || !m_thread.joinable() || m_settings.second_rate == 0) {
    return;
  }
  m_second = std::thread(&CSimEngine::SecondLoop, this);
}

int CSimEngine::RegisterAddr(TdsHandle handle, const char* group, const char* host, int32_t port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_counters.register_calls;
  Instance* instance = Find(handle);
  EndpointEntry entry{{}, {}, port};
  if (instance == nullptr || port < 1 || port > 65535) return -1;
  if (!BoundedText(group, kMaxGroup, &entry.group) || entry.group.empty()) return -1;
  if (!BoundedText(host, kMaxHost, &entry.host) || entry.host.empty()) return -1;
  // A repeated endpoint succeeds without being stored twice. This test precedes the limit, so
  // repeating a known endpoint returns 0 even when the list is full.
  for (const EndpointEntry& known : instance->endpoints) {
    if (known.group == entry.group && known.host == entry.host && known.port == port) return 0;
  }
  if (instance->endpoints.size() >= kMaxEndpoints) return -1;
  instance->endpoints.push_back(std::move(entry));
  return 0;
}

// The server's answer takes its time, with nothing of ours held meanwhile; the outcome is
// settled before the connection callback (if one is due) runs, so that a login made from
// inside it sees this one done.
void* CSimEngine::Login(TdsHandle handle, const char* account, const char* password) {
  Delay(&SimSettings::login_delay_ms);
  void* result = nullptr;
  TdsCallback inside = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    result = LogInLocked(handle, account, password);
    inside = DueInside(Find(handle), m_loginCallbacks);
  }
  CallInside(inside);
  return result;
}

void* CSimEngine::LogInLocked(TdsHandle handle, const char* account, const char* password) {
  ++m_counters.login_calls;
  Instance* instance = Find(handle);
  if (instance == nullptr) {
    ++m_counters.refused_logins;
    return nullptr;
  }
  const int32_t status =
      m_replay ? m_replay->LoginStatus() : Authenticate(*instance, account, password);
  if (status == 0) {
    instance->logged_in = true;
    instance->awaiting_reconnect = false;
    instance->next_connection_callback = Clock::time_point::max();
    ++m_counters.logins;
  } else {
    ++m_counters.refused_logins;
  }
  return NewLoginResult(status, handle);
}

// A refusal is used up by any attempt; an instance without an endpoint has no server to
// reach.
int32_t CSimEngine::Authenticate(Instance& instance, const char* account, const char* password) {
  // After "refuse 2" the next two attempts fail whatever their credentials, and the third is
  // judged on its own. A login with an unknown handle does not get this far and uses up nothing.
  if (m_refuse > 0) {
    --m_refuse;
    return -1;
  }
  if (instance.endpoints.empty()) return -1;
  std::string given_account;
  std::string given_password;
  // A null credential, or one longer than kMaxCredential, is refused just like a wrong one.
  if (!BoundedText(account, kMaxCredential, &given_account)) return -1;
  if (!BoundedText(password, kMaxCredential, &given_password)) return -1;
  return given_account == instance.account && given_password == instance.password ? 0 : -1;
}

void CSimEngine::Delay(int64_t SimSettings::*delay) {
  int64_t ms = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ms = m_settings.*delay;
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void* CSimEngine::NewLoginResult(int32_t status, TdsHandle handle) {
  LoginResultRecord result{};
  result.status = status;
  result.session = status == 0 ? handle : 0;
  std::strncpy(result.message, status == 0 ? "logged in" : "login refused",
               sizeof result.message - 1);
  void* memory = m_heap.Allocate(sizeof result);
  std::memcpy(memory, &result, sizeof result);
  m_loginResults[memory] = handle;
  return memory;
}

const char* CSimEngine::GetCodelist(TdsHandle handle, const char* market, int32_t* count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (count != nullptr) *count = 0;
  if (Find(handle) == nullptr) return nullptr;
  if (m_replay) return m_replay->Codelist(market, count);
  const Market* found = m_universe->FindMarket(market);
  if (found == nullptr) return nullptr;
  if (count != nullptr) *count = static_cast<int32_t>(found->instruments.size());
  return found->code_list.c_str();
}

// Keeps the order of the list and skips unknown codes without an error. A repeated code yields its
// index twice: harmless to a subscription, but a snapshot then has two records for it.
std::vector<int32_t> CSimEngine::Resolve(const char* market, const char* codes) const {
  std::vector<int32_t> indices;
  const Market* found = m_universe->FindMarket(market);
  if (found == nullptr) return indices;
  for (const std::string& code : ParseCodeList(codes)) {
    const int32_t index = m_universe->FindCode(*found, code);
    if (index >= 0) indices.push_back(index);
  }
  return indices;
}

// Keeps three views in step: the instance's flag and count, the number of instances per index, and
// m_active, which holds the indices whose number is above 0. If two instances subscribe to one
// index, the number goes 0, 1, 2 and the first step alone inserts it.
void CSimEngine::Subscribe(Instance& instance, int32_t index) {
  uint8_t& subscribed = instance.subscribed[static_cast<size_t>(index)];
  if (subscribed) return;
  subscribed = 1;
  ++instance.subscribed_count;
  if (m_subscribers[static_cast<size_t>(index)]++ == 0) m_active.insert(index);
}

void CSimEngine::Unsubscribe(Instance& instance, int32_t index) {
  uint8_t& subscribed = instance.subscribed[static_cast<size_t>(index)];
  // Without this test, removing a code the instance never had would take away another instance's
  // subscription.
  if (!subscribed) return;
  subscribed = 0;
  --instance.subscribed_count;
  if (--m_subscribers[static_cast<size_t>(index)] == 0) m_active.erase(index);
}

void CSimEngine::ForgetSubscriptions(Instance& instance) {
  // Goes through Unsubscribe so that the shared numbers and m_active follow, and stops early once
  // the instance has none left.
  for (int32_t index = 0; index < m_universe->Size() && instance.subscribed_count > 0; ++index) {
    Unsubscribe(instance, index);
  }
}

int CSimEngine::SubScribe(TdsHandle handle, int32_t mode1, int32_t mode2, const char* market,
                          const char* codes) {
  Delay(&SimSettings::subscribe_delay_ms);
  int result = -1;
  TdsCallback inside = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    result = SubScribeLocked(handle, mode1, mode2, market, codes);
    inside = DueInside(Find(handle), m_subscribeCallbacks);
  }
  CallInside(inside);
  return result;
}

int CSimEngine::SubScribeLocked(TdsHandle handle, int32_t mode1, int32_t mode2, const char* market,
                                const char* codes) {
  ++m_counters.subscribe_calls;
  Instance* instance = Find(handle);
  if (instance == nullptr || !instance->logged_in || market == nullptr || codes == nullptr) {
    return -1;
  }
  const bool add = mode2 == tds::kModeSubscribe2 &&
                   (mode1 == tds::kModeSubscribe1 || mode1 == tds::kModeResubscribe1);
  const bool remove = mode1 == tds::kModeUnsubscribe1 && mode2 == tds::kModeUnsubscribe2;
  if (!add && !remove) return 0;
  if (m_replay) m_replay->Subscribe(handle, add, market, codes);
  for (int32_t index : Resolve(market, codes)) {
    if (add) {
      Subscribe(*instance, index);
    } else {
      Unsubscribe(*instance, index);
    }
  }
  return 0;
}

void* CSimEngine::GetTickStock(TdsHandle handle, const char* market, const char* codes,
                               int32_t* count) {
  Delay(&SimSettings::snapshot_delay_ms);
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_counters.snapshot_calls;
  if (count != nullptr) *count = 0;
  const Instance* instance = Find(handle);
  if (instance == nullptr || market == nullptr || codes == nullptr || count == nullptr) {
    return nullptr;
  }
  if (m_replay) return ReplaySnapshot(market, codes, instance->logged_in, count);
  std::vector<int32_t> indices;
  if (instance->logged_in) indices = Resolve(market, codes);
  if (indices.size() > kMaxSnapshotRecords) indices.resize(kMaxSnapshotRecords);
  auto* records =
      static_cast<unsigned char*>(m_heap.Allocate(indices.size() * tds::snapshot::kSize));
  for (size_t i = 0; i < indices.size(); ++i) {
    m_book->WriteSnapshot(indices[i], records + i * tds::snapshot::kSize);
  }
  *count = static_cast<int32_t>(indices.size());
  m_counters.snapshot_records += *count;
  return records;
}

int CSimEngine::FreeMem(void* memory) {
  if (memory == nullptr) return 0;
  TdsCallback report = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    report = DueOnFree(memory);
  }
  if (report != nullptr ? FreeWithReport(memory, report) : m_heap.Release(memory)) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_counters.bad_frees;
  return -1;
}

}  // namespace tdssim
