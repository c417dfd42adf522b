// The replay of a recording, and the engine's side of it: loading one, answering
// snapshots from it, and collecting its pushes and connection reports for the service
// thread.
#include "simulator/replay.h"

#include <cstdlib>
#include <cstring>

#include "simulator/commands.h"
#include "simulator/engine.h"
#include "simulator/settings.h"
#include "tap/recording_reader.h"
#include "vendor/tds_records.h"

namespace tdssim {
namespace {

// At most this many records a tick, as for the simulator's own pushes; at speed 0 the
// service thread comes back at once for the rest.
constexpr int64_t kRecordsPerTick = 10000;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string CReplay::Key(const std::string& market, const std::string& code) {
  return market + '\x1f' + code;
}

std::unique_ptr<CReplay> CReplay::Load(const std::string& path, int64_t speed,
                                       Clock::time_point start, std::string* why) {
  tap::CRecordingReader reader;
  if (!reader.Open(path)) {
    if (why != nullptr) *why = reader.StopText();
    return nullptr;
  }
  std::unique_ptr<CReplay> replay(new CReplay());
  replay->m_speed = speed;
  replay->m_start = start;
  tap::Frame frame;
  tap::Event event;
  int64_t subscribes = 0;
  while (reader.Next(frame)) {
    if (!tap::DecodeEvent(frame, event)) continue;
    switch (static_cast<tap::FrameType>(event.type)) {
      case tap::FrameType::kLogin:
        replay->m_logins.push_back(event.resultNull ? -1 : event.result);
        break;
      case tap::FrameType::kCodelist:
        if (!event.text2Null) replay->m_codelists.emplace(event.text1, event.text2);
        break;
      case tap::FrameType::kTickStock:
        for (std::size_t at = 0; at + tds::snapshot::kSize <= event.bytes.size();
             at += tds::snapshot::kSize) {
          const unsigned char* record = event.bytes.data() + at;
          replay->m_snapshots[Key(event.text1, tds::ReadText(record, tds::snapshot::kCode))]
              .records.emplace_back(record, record + tds::snapshot::kSize);
        }
        break;
      case tap::FrameType::kPush:
        replay->m_timed.push_back(Timed{frame.monoNs, subscribes, false,
                                        static_cast<int32_t>(event.bytes.size() / tds::push::kSize),
                                        std::move(event.bytes)});
        break;
      case tap::FrameType::kConnection:
        replay->m_timed.push_back(Timed{frame.monoNs, subscribes, true, 0, {}});
        break;
      case tap::FrameType::kSubscribe:
        ++subscribes;
        break;
      default:
        break;
    }
  }
  return replay;
}

int32_t CReplay::LoginStatus() {
  if (m_logins.empty()) return -1;
  const int32_t status = m_logins[m_nextLogin];
  if (m_nextLogin + 1 < m_logins.size()) ++m_nextLogin;
  return status;
}

const char* CReplay::Codelist(const char* market, int32_t* count) const {
  if (market == nullptr) return nullptr;
  const auto found = m_codelists.find(market);
  if (found == m_codelists.end()) return nullptr;
  if (count != nullptr) *count = static_cast<int32_t>(ParseCodeList(found->second.c_str()).size());
  return found->second.c_str();
}

std::vector<unsigned char> CReplay::Snapshot(const char* market, const char* codes) {
  std::vector<unsigned char> out;
  for (const std::string& code : ParseCodeList(codes)) {
    const auto found = m_snapshots.find(Key(market, code));
    if (found == m_snapshots.end()) continue;
    Snapshots& recorded = found->second;
    const std::vector<unsigned char>& record = recorded.records[recorded.next];
    if (recorded.next + 1 < recorded.records.size()) ++recorded.next;
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

void CReplay::Subscribe(TdsHandle instance, bool add, const char* market, const char* codes) {
  ++m_subscribeCalls;
  std::set<std::string>& subscribed = m_subscribed[instance];
  for (const std::string& code : ParseCodeList(codes)) {
    if (add) {
      subscribed.insert(Key(market, code));
    } else {
      subscribed.erase(Key(market, code));
    }
  }
}

void CReplay::Forget(TdsHandle instance) { m_subscribed.erase(instance); }

bool CReplay::Subscribes(TdsHandle instance, const unsigned char* pushRecord) const {
  const auto found = m_subscribed.find(instance);
  return found != m_subscribed.end() &&
         found->second.count(Key(tds::ReadText(pushRecord, tds::push::kMarket),
                                 tds::ReadText(pushRecord, tds::push::kCode))) > 0;
}

const CReplay::Timed* CReplay::Due(Clock::time_point now) const {
  if (m_next >= m_timed.size()) return nullptr;
  const Timed& next = m_timed[m_next];
  if (m_speed == 0) return m_subscribeCalls >= next.subscribesBefore ? &next : nullptr;
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start).count() * m_speed;
  return next.offsetNs <= elapsed ? &next : nullptr;
}

bool ParseReplayCommand(const char* text, std::string* path) {
  if (text == nullptr) return false;
  std::string line(text);
  std::size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  if (line.compare(begin, 6, "replay") != 0) return false;
  begin += 6;
  if (begin >= line.size() || !IsBlank(line[begin])) return false;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  std::size_t end = line.size();
  while (end > begin && IsBlank(line[end - 1])) --end;
  if (end == begin) return false;
  *path = line.substr(begin, end - begin);
  return true;
}

std::string ReplayPathSetting() { return Variable("TDS_SIM_REPLAY"); }

int64_t ReplaySpeedSetting() {
  int64_t speed = 1;
  ParseInteger(Variable("TDS_SIM_REPLAY_SPEED"), 0, kMaxCount, &speed);
  return speed;
}

// The engine's side.

int CSimEngine::StartReplay(const std::string& path, Clock::time_point start) {
  std::unique_ptr<CReplay> replay = CReplay::Load(path, ReplaySpeedSetting(), start, nullptr);
  if (!replay) return -1;
  // Code-list texts handed out live as long as the library: an earlier replay stays.
  if (m_replay) m_retiredReplays.push_back(std::move(m_replay));
  m_replay = std::move(replay);
  // What the instances subscribe already is what the replay pushes them.
  for (const auto& entry : m_instances) {
    for (int32_t index = 0; index < m_universe->Size() && entry.second.subscribed_count > 0;
         ++index) {
      if (!entry.second.subscribed[static_cast<size_t>(index)]) continue;
      const Instrument& instrument = m_universe->At(index);
      const std::string& market =
          m_universe->Markets()[static_cast<size_t>(instrument.market)].code;
      m_replay->Subscribe(entry.first, true, market.c_str(), instrument.code.c_str());
    }
  }
  m_wakeRequested = true;
  m_wake.notify_all();
  return 0;
}

void CSimEngine::LoadReplayFromEnvironment(Clock::time_point start) {
  const std::string path = ReplayPathSetting();
  if (!path.empty()) StartReplay(path, start);
}

void* CSimEngine::ReplaySnapshot(const char* market, const char* codes, bool loggedIn,
                                 int32_t* count) {
  std::vector<unsigned char> records;
  if (loggedIn) records = m_replay->Snapshot(market, codes);
  auto* memory = static_cast<unsigned char*>(m_heap.Allocate(records.size()));
  if (!records.empty()) std::memcpy(memory, records.data(), records.size());
  *count = static_cast<int32_t>(records.size() / tds::snapshot::kSize);
  m_counters.snapshot_records += *count;
  return memory;
}

void CSimEngine::CollectReplay(Clock::time_point now, Work& work) {
  int64_t records = 0;
  while (const CReplay::Timed* due = m_replay->Due(now)) {
    // A round makes its connection callbacks before its pushes: a report recorded after
    // a push goes in the next round, at once.
    if (records >= kRecordsPerTick || (due->connection && !work.batches.empty())) {
      m_wakeRequested = true;
      return;
    }
    for (const auto& entry : m_instances) {
      const Instance& instance = entry.second;
      if (due->connection) {
        if (instance.connection == nullptr) continue;
        work.connections.push_back(instance.connection);
        ++m_counters.connection_callbacks;
        continue;
      }
      if (instance.push == nullptr) continue;
      Batch batch{entry.first, instance.push, {}, 0};
      for (int32_t i = 0; i < due->count; ++i) {
        const unsigned char* record =
            due->records.data() + static_cast<std::size_t>(i) * tds::push::kSize;
        if (!m_replay->Subscribes(entry.first, record)) continue;
        batch.records.insert(batch.records.end(), record, record + tds::push::kSize);
        ++batch.count;
      }
      if (batch.count == 0) continue;
      ++m_counters.pushes;
      m_counters.records_pushed += batch.count;
      records += batch.count;
      work.batches.push_back(std::move(batch));
    }
    m_replay->Take();
  }
  if (m_replay->Fastest() && m_replay->Due(now) != nullptr) m_wakeRequested = true;
}

}  // namespace tdssim
