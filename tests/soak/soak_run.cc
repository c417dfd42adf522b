#include "tests/soak/soak_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "vendor/tds_records.h"

#if defined(ZDR_SOAK_SANITIZER)
// The sanitizer runtime's count of heap bytes in use (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace soak {
namespace {

constexpr int64_t kLoginWaitMs = 30000;
constexpr int64_t kResumeWaitMs = 15000;
constexpr int64_t kLateResumeWaitMs = 60000;  // after a stall, for its report only
// A call into the plug-in that has not returned this long hangs (a slow one takes
// seconds at most, see kSlowCallMs of the workload).
constexpr int64_t kHungCallMs = 30000;
// At its peak the process may hold, beyond what it held before the host threads started,
// what waits for the host (the latest response of every (instrument, client) pair that
// can be stored, a few kB each) and the largest transient of the workload. The host makes
// one call at a time; the largest is a snapshot answer of 20000 rows (the vendor's limit)
// that the bad input asks for, about 30 MB at its peak under ASan, allowed four times
// over for its copies and the allocators' slack. A push path that queues for a slow host
// without bound passes it within seconds.
constexpr int64_t kPeakKbPerPair = 8;
constexpr int64_t kPeakAllowanceKb = 128 * 1024;

std::atomic<CHostModel*> g_model{nullptr};

int SendA(const char* name, CUIData* data) {
  CHostModel* model = g_model.load();
  return model == nullptr ? 0 : model->OnResponse(0, name, data);
}

int SendB(const char* name, CUIData* data) {
  CHostModel* model = g_model.load();
  return model == nullptr ? 0 : model->OnResponse(1, name, data);
}

const HostSendProc kCallbacks[2] = {&SendA, &SendB};
const std::vector<std::string> kPluginNames = {"soak-host-a", "soak-host-b"};

// The markets of the pool, with their numbers.
const std::pair<const char*, const char*> kPoolMarkets[] = {
    {"USHA", "17"}, {"USHB", "18"}, {"USHJ", "20"}, {"USZA", "33"}, {"USZB", "34"}, {"USZD", "35"}};

bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

void SleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls `done` every 20 ms; false when the time ran out or `stop` was set.
template <typename Done>
bool WaitUntil(Done done, int64_t timeoutMs, const std::atomic<bool>* stop) {
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  while (!done()) {
    if (platform::MonotonicMs() >= deadline || (stop != nullptr && stop->load())) return false;
    SleepMs(20);
  }
  return true;
}

std::vector<std::string> SplitCodeList(const char* list) {
  std::vector<std::string> codes;
  std::string current;
  for (const char* p = list; p != nullptr && *p != '\0' && *p != ')'; ++p) {
    if (*p == '(') continue;
    if (*p == ',') {
      if (!current.empty()) codes.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) codes.push_back(current);
  return codes;
}

// The working set on Windows; 0 from the platform means it cannot tell.
int64_t ResidentKb() {
  const uint64_t bytes = platform::ResidentBytes();
  return bytes == 0 ? -1 : static_cast<int64_t>(bytes / 1024);
}

int64_t MemoryKb() {
#if defined(ZDR_SOAK_SANITIZER)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  return ResidentKb();
#endif
}

}  // namespace

std::string CFigures::Line() const {
  std::string line;
  for (const auto& [name, value] : m_items) {
    if (!line.empty()) line += ' ';
    line += name + "=" + value;
  }
  return line;
}

CSoakRun::CSoakRun(const Options& options) : m_options(options) {}

CSoakRun::~CSoakRun() { StopThreads(); }

bool CSoakRun::Setup(std::string* why) {
  if (!LoadModules(why) || !FindVendorInstance(why)) return false;
  m_model =
      new CHostModel(PickInstruments(),
                     {"pin", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"},
                     kPluginNames, m_options.lateMs, m_options.seed ^ 0x5104u);
  if (m_model->Instruments().empty()) return Refuse(why, "no instruments in the code lists");
  g_model.store(m_model);
  m_driver.reset(new CHostDriver(*m_model, m_create, kCallbacks, HostWaitLimitMs(m_options.faults),
                                 &m_slowWindow));
  m_watched.store(m_driver.get());
  if (!m_driver->Attach(0)) return Refuse(why, "create_plugin refused");
  m_sim.Control("rate " + std::to_string(m_options.rate));
  m_driver->Login();
  if (!WaitLoggedIn(kLoginWaitMs, nullptr)) return Refuse(why, "the first login failed");
  SubscribeAnchors();
  return true;
}

bool CSoakRun::LoadModules(std::string* why) {
  static int here;
  const std::string folder = platform::ModuleFolderOf(&here);
  m_plugin = platform::OpenModule((folder + ZDR_PLUGIN_FILE).c_str());
  m_create = reinterpret_cast<CreatePluginProc>(platform::FindSymbol(m_plugin, "create_plugin"));
  if (m_create == nullptr) return Refuse(why, "cannot load " + folder + ZDR_PLUGIN_FILE);
  // The first create_plugin builds the plug-in, which loads the vendor and creates its
  // instance; responses before the host model exists are dropped.
  PluginMessageProc proc = nullptr;
  m_create(kPluginNames[0].c_str(), kCallbacks[0], &proc, nullptr);
  m_vendor = platform::OpenModule((folder + ZDR_VENDOR_FILE).c_str());
  if (m_vendor == nullptr || !m_sim.Load(m_vendor)) {
    return Refuse(why, "cannot load the simulator " + folder + ZDR_VENDOR_FILE);
  }
  return true;
}

bool CSoakRun::FindVendorInstance(std::string* why) {
  TdsSimInstanceInfo info{};
  for (TdsHandle handle = 1; handle <= 64; ++handle) {
    if (m_sim.instanceState(handle, &info) == 1) {
      m_instance = handle;
      break;
    }
  }
  if (m_sim.Counters().instances != 1 || m_instance == 0) {
    return Refuse(why, "the plug-in made no vendor instance, or more than one");
  }
  return true;
}

std::vector<Instrument> CSoakRun::PickInstruments() {
  std::vector<Instrument> instruments;
  for (const auto& [market, number] : kPoolMarkets) {
    int32_t count = 0;
    const std::vector<std::string> codes =
        SplitCodeList(m_sim.codeList(m_instance, market, &count));
    const std::size_t step = std::max<std::size_t>(1, codes.size() / m_options.perMarket);
    for (std::size_t i = 0; i < codes.size() && i / step < m_options.perMarket; i += step) {
      instruments.push_back({market, number, codes[i], codes[i] + ":" + number});
    }
  }
  return instruments;
}

bool CSoakRun::WaitLoggedIn(int64_t timeoutMs, const std::atomic<bool>* stop) {
  return WaitUntil(
      [&] {
        const TdsSimInstanceInfo info = m_sim.State(m_instance);
        return info.logged_in == 1 && info.awaiting_reconnect == 0;
      },
      timeoutMs, stop);
}

// Client 0 holds two instruments of every market for the whole run.
void CSoakRun::SubscribeAnchors() {
  std::mt19937_64 random(m_options.seed);
  for (std::size_t i = 0; i < m_model->Instruments().size(); i += m_options.perMarket) {
    m_anchors.push_back(i);
    m_anchors.push_back(i + 1);
  }
  m_driver->Subscribe(m_anchors, 0, random);
  m_model->SetCalm(true);
}

void CSoakRun::Run() {
  m_stage.store("run");
  m_startMs = platform::MonotonicMs();
  m_quietStart = {0, MemoryKb(), ResidentKb()};
  for (int t = 0; t < m_options.threads; ++t) {
    const uint64_t seed = m_options.seed * 1000003u + static_cast<uint64_t>(t) + 1;
    m_threads.emplace_back([this, seed] { RunHostThread(*m_driver, seed, m_stop); });
  }
  m_threads.emplace_back([this] { AskStatusNowAndThen(); });
  m_faultThread = std::thread([this] { RunFaults(); });
  m_sim.Control("push-max");
  m_push.askedAtMs = platform::MonotonicMs();
  const uint64_t endMs = m_startMs + static_cast<uint64_t>(m_options.seconds) * 1000u;
  uint64_t nextProgress = m_startMs + 10000;
  for (uint64_t now = m_startMs; now < endMs; now = platform::MonotonicMs()) {
    SleepMs(std::min<int64_t>(500, static_cast<int64_t>(endMs - now)));
    SampleMemory();
    ProbeLag();
    SamplePushTimes();
    if (platform::MonotonicMs() >= nextProgress) {
      Progress(platform::MonotonicMs() - m_startMs);
      nextProgress += 10000;
    }
  }
  StopThreads();
  m_ranMs = static_cast<int64_t>(platform::MonotonicMs() - m_startMs);
}

void CSoakRun::StopThreads() {
  m_stop.store(true);
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  if (m_faultThread.joinable()) m_faultThread.join();
}

void CSoakRun::SamplePushTimes() {
  const int longest = m_sim.Control("push-max");
  const uint64_t now = platform::MonotonicMs();
  int64_t& max = m_slowWindow.Meets(m_push.askedAtMs, now) ? m_push.maxSlowMs : m_push.maxMs;
  max = std::max<int64_t>(max, longest);
  m_push.askedAtMs = now;
}

// A host thread of its own asks for the status every quarter second, as an operator's
// tool would, in the host's turn like every other message.
void CSoakRun::AskStatusNowAndThen() {
  while (!m_stop.load()) {
    m_driver->Status();
    WaitUntil([] { return false; }, 250, &m_stop);
  }
}

void CSoakRun::SampleMemory() {
  m_memory.push_back({platform::MonotonicMs() - m_startMs, MemoryKb(), ResidentKb()});
}

void CSoakRun::ProbeLag() {
  for (std::size_t instrument : m_anchors) {
    const int32_t int1 = LastPushedInt1(instrument);
    if (int1 != INT32_MIN) m_model->Probe(instrument, int1);
  }
}

void CSoakRun::Progress(uint64_t elapsedMs) {
  const HostCounts host = m_model->Counts();
  const DriverCounts sent = m_driver->Counts();
  std::printf(
      "soak-progress: t=%llds requests=%lld bad_inputs=%lld responses=%lld pushes=%lld "
      "reconnects=%lld memory_kb=%lld lag_max_ms=%lld host_wait_max_ms=%lld\n",
      static_cast<long long>(elapsedMs / 1000), static_cast<long long>(sent.requests),
      static_cast<long long>(sent.badInputs), static_cast<long long>(host.responses),
      static_cast<long long>(host.pushedQuotes), static_cast<long long>(m_reconnectsSeen.load()),
      static_cast<long long>(m_memory.empty() ? -1 : m_memory.back().kb),
      static_cast<long long>(host.lagMaxMs), static_cast<long long>(sent.hostWaitMaxMs));
  std::fflush(stdout);
}

// ---- The vendor's faults --------------------------------------------------------------

// Each cycle a phase of the faults of fault_phases.h, a pause, then a drop; the phase
// lasts until the reconnect was checked.
void CSoakRun::RunFaults() {
  std::mt19937_64 random(m_options.seed ^ 0xFA17u);
  for (int64_t cycle = 0; !m_stop.load(); ++cycle) {
    StartPhase(PlanPhase(m_options.faults, cycle, m_options.rate, random));
    const int64_t pause = 1500 + static_cast<int64_t>(random() % 2000);
    WaitUntil([] { return false; }, pause, &m_stop);
    if (!m_stop.load()) OneFault(random);
    EndPhase();
  }
}

void CSoakRun::StartPhase(const Phase& phase) {
  ++m_faults.cycles;
  if (phase.SlowCalls()) m_slowWindow.Open(platform::MonotonicMs());
  if (phase.subscribeDelayMs > 0) {
    m_sim.Control("subscribe-delay " + std::to_string(phase.subscribeDelayMs));
    ++m_faults.slowSubscribePhases;
  }
  if (phase.snapshotDelayMs > 0) {
    m_sim.Control("snapshot-delay " + std::to_string(phase.snapshotDelayMs));
    ++m_faults.slowSnapshotPhases;
  }
  if (phase.freeCallbackEvery > 0) {
    m_sim.Control("free-callback " + std::to_string(phase.freeCallbackEvery));
    ++m_faults.freeCallbackPhases;
  }
  if (phase.loginDelayMs > 0) {
    m_sim.Control("login-delay " + std::to_string(phase.loginDelayMs));
    ++m_faults.slowLoginPhases;
  }
  if (phase.insideCallEvery > 0) {
    m_sim.Control("login-callback 1");
    m_sim.Control("subscribe-callback " + std::to_string(phase.insideCallEvery));
    ++m_faults.insideCallbackPhases;
  }
  if (phase.secondRate > 0) {
    m_sim.Control("second-rate " + std::to_string(phase.secondRate));
    ++m_faults.secondPusherPhases;
  }
  if (phase.slowHost) {
    m_model->SetSlow(true);
    ++m_faults.slowHostPhases;
  }
}

void CSoakRun::EndPhase() {
  m_sim.Control("subscribe-delay 0");
  m_sim.Control("snapshot-delay 0");
  m_sim.Control("free-callback 0");
  m_slowWindow.Close(platform::MonotonicMs());
  m_sim.Control("login-delay 0");
  m_sim.Control("login-callback 0");
  m_sim.Control("subscribe-callback 0");
  m_sim.Control("second-rate 0");
  m_model->SetSlow(false);
}

// A drop every few seconds, often with logins refused for a while, and bursts of ten
// times the rate in between.
void CSoakRun::OneFault(std::mt19937_64& random) {
  if (random() % 2 == 0) {
    m_sim.Control("burst " + std::to_string(m_options.burst) + " " +
                  std::to_string(300 + random() % 1200));
    ++m_faults.bursts;
  }
  const int64_t refuse = random() % 5 < 2 ? 1 + static_cast<int64_t>(random() % 3) : 0;
  if (refuse > 0) {
    m_sim.Control("refuse " + std::to_string(refuse));
    m_faults.refusals += refuse;
  }
  const uint64_t listedAtMs = platform::MonotonicMs();
  const auto candidates = m_model->SubscribedPairs();
  m_model->SetCalm(false);
  const TdsSimCounters beforeDrop = m_sim.Counters();
  if (m_sim.Control("drop") <= 0) {
    m_sim.Control("refuse off");
    return;
  }
  ++m_faults.drops;
  CheckReconnect(candidates, listedAtMs, beforeDrop);
}

int32_t CSoakRun::LastPushedInt1(std::size_t instrument) {
  const Instrument& i = m_model->Instruments()[instrument];
  unsigned char record[tds::push::kSize];
  if (m_sim.lastPushed(i.market.c_str(), i.code.c_str(), record) != 1) return INT32_MIN;
  return tds::ReadInt32(record, tds::push::kInt1);
}

// After a drop the vendor has forgotten every subscription; once the plug-in has logged
// in again, every pair that stayed subscribed must see a quote the vendor pushed after
// the drop (the cumulative volume "1" only grows). A pair the workload unsubscribed
// meanwhile is out of this check even when it subscribed again: its new subscription may
// be too young for the instrument's next update.
void CSoakRun::CheckReconnect(const std::vector<std::pair<std::size_t, std::size_t>>& candidates,
                              uint64_t listedAtMs, const TdsSimCounters& atDrop) {
  std::map<std::size_t, int32_t> before;
  for (const auto& pair : candidates) before.emplace(pair.first, LastPushedInt1(pair.first));
  if (!WaitLoggedIn(kLoginWaitMs, &m_stop)) {
    if (m_stop.load()) return;
    ++m_faults.stalled;
    if (m_faults.firstStall.empty()) m_faults.firstStall = "no login after a drop";
    return;
  }
  ++m_faults.reconnects;
  m_reconnectsSeen.store(m_faults.reconnects);
  // Subscribed all along, and no quote pushed after the drop has reached the host.
  const auto isDry = [&](const PairState& pair, std::size_t instrument) {
    return pair.subscribed && pair.changedAtMs < listedAtMs &&
           !(pair.hasQuote && pair.last.int1 > before[instrument]);
  };
  std::string dry;
  std::size_t dryInstrument = 0;
  std::size_t dryClient = 0;
  const auto allFresh = [&] {
    const std::vector<PairState> states = m_model->Pairs(candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto& [instrument, client] = candidates[i];
      if (isDry(states[i], instrument)) {
        dry = m_model->Instruments()[instrument].topic + " to " + m_model->Clients()[client];
        dryInstrument = instrument;
        dryClient = client;
        return false;
      }
    }
    return true;
  };
  if (WaitUntil(allFresh, kResumeWaitMs, &m_stop)) {
    ++m_faults.resumed;
    m_model->SetCalm(true);
  } else if (m_stop.load()) {
    ++m_faults.unchecked;
  } else {
    ++m_faults.stalled;
    if (m_faults.firstStall.empty()) {
      // Whether the vendor pushed the instrument since the drop tells a subscription the
      // vendor was never given again from a quote lost on the way to the host; how late
      // the quote comes, if at all, a slow pipeline from a lost subscription.
      const std::size_t instrument = dryInstrument;
      const TdsSimInstanceInfo info = m_sim.State(m_instance);
      const TdsSimCounters now = m_sim.Counters();
      std::string report = dry + " (vendor's last \"1\" " + std::to_string(before[instrument]) +
                           " at the drop, " + std::to_string(LastPushedInt1(instrument)) +
                           " now; " + std::to_string(now.pushes - atDrop.pushes) + " pushes and " +
                           std::to_string(now.connection_callbacks - atDrop.connection_callbacks) +
                           " connection callbacks since; " + std::to_string(info.subscribed) +
                           " instruments subscribed, " +
                           (info.logged_in != 0 ? "logged in" : "logged out");
      const std::size_t client = dryClient;
      const auto pairFresh = [&] { return !isDry(m_model->Pair(instrument, client), instrument); };
      const uint64_t stalledAt = platform::MonotonicMs();
      report += WaitUntil(pairFresh, kLateResumeWaitMs, &m_stop)
                    ? "; fresh (or left, or subscribed anew) " +
                          std::to_string(platform::MonotonicMs() - stalledAt) + " ms later"
                    : "; still dry " + std::to_string(kLateResumeWaitMs) + " ms later";
      m_faults.firstStall = "no fresh quote after a reconnect: " + report + ")";
    }
  }
}

// ---- The end of the run ---------------------------------------------------------------

// Faults off, logged in, every callback of the vendor done; then the stream runs until
// every subscribed instrument was pushed anew, stops, and one more flush goes out.
void CSoakRun::Finish() {
  m_stage.store("finish");
  m_model->SetCalm(false);
  m_sim.Control("refuse off");
  m_sim.Control("burst 1 1");
  m_end.loggedIn = WaitLoggedIn(kLoginWaitMs, nullptr);
  m_sim.Control("pause");  // returns once no callback runs: a resubscription is done
  m_sim.Control("resume");
  StreamUntilFresh();
  SleepMs(500);
  m_sim.Control("pause");
  CompareLastQuotes();
  m_quietEnd = {platform::MonotonicMs() - m_startMs, MemoryKb(), ResidentKb()};
}

void CSoakRun::StreamUntilFresh() {
  std::map<std::size_t, int32_t> before;
  for (const auto& pair : m_model->SubscribedPairs()) {
    before.emplace(pair.first, LastPushedInt1(pair.first));
  }
  WaitUntil(
      [&] {
        for (const auto& [instrument, marker] : before) {
          if (LastPushedInt1(instrument) <= marker) return false;
        }
        return true;
      },
      kResumeWaitMs, nullptr);
  for (const auto& [instrument, marker] : before) {
    if (LastPushedInt1(instrument) <= marker) ++m_end.stale;
  }
}

// The host's last quote of every subscribed pair must be the vendor's last push of the
// instrument: "1", "10" and the 40 depth values. Allowed: two flush intervals after the
// stream stopped, and a few seconds more for a response thread still catching up.
void CSoakRun::CompareLastQuotes() {
  const uint64_t stoppedAt = platform::MonotonicMs();
  const auto pairs = m_model->SubscribedPairs();
  m_end.compared = static_cast<int64_t>(pairs.size());
  SleepMs(2 * kFlushMs);
  const auto countLost = [&] {
    m_end.lost = 0;
    m_end.firstLoss.clear();
    for (const auto& [instrument, client] : pairs) {
      const Instrument& i = m_model->Instruments()[instrument];
      unsigned char record[tds::push::kSize];
      const PairState pair = m_model->Pair(instrument, client);
      if (m_sim.lastPushed(i.market.c_str(), i.code.c_str(), record) == 1 && pair.hasQuote &&
          pair.last == QuoteOfPushRecord(record)) {
        continue;
      }
      if (++m_end.lost == 1) m_end.firstLoss = i.topic + " to " + m_model->Clients()[client];
    }
    return m_end.lost == 0;
  };
  WaitUntil(countLost, 5000, nullptr);
  m_end.settleMs = static_cast<int64_t>(platform::MonotonicMs() - stoppedAt);
}

// The plug-in goes while the vendor pushes; it pins itself once the vendor holds its
// callbacks, so it stays mapped and goes on delivering, and nothing may crash.
void CSoakRun::Unload() {
  m_stage.store("unload");
  m_sim.Control("resume");
  SleepMs(kFlushMs);
  const int64_t before = m_model->Counts().responses;
  m_end.unloaded = platform::CloseModule(m_plugin);
  m_plugin = nullptr;
  SleepMs(5 * kFlushMs);
  m_end.afterUnload = m_model->Counts().responses - before;
}

std::string CSoakRun::Hang() const {
  const CHostDriver* driver = m_watched.load();
  const uint64_t since = driver != nullptr ? driver->CallSinceMs() : 0;
  const uint64_t now = platform::MonotonicMs();
  if (since == 0 || now < since + static_cast<uint64_t>(kHungCallMs)) return "";
  return "a call into the plug-in has not returned for " + std::to_string((now - since) / 1000) +
         " s";
}

// Every (instrument, client) pair the plug-in may store a response for: the host's own
// clients and those of the bad input, on the instruments of the pool.
int64_t CSoakRun::StoredPairs() const {
  return static_cast<int64_t>(m_model->Instruments().size() *
                              (m_model->Clients().size() + BadClients().size()));
}

// What the plug-in, the vendor and this host keep grows with the instruments and the
// clients in use, not with the time run or the requests sent: between two quiet points,
// before the host threads start and after the stream was delivered, memory may grow by
// a fixed part per (instrument, client) pair and some slack for the allocators.
bool CSoakRun::MemoryBounded(int64_t* budgetKb) const {
  *budgetKb = StoredPairs() * 64 + 64 * 1024;
  if (m_quietStart.kb < 0 || m_quietEnd.kb < 0) return true;  // not measurable here
  return m_quietEnd.kb - m_quietStart.kb <= *budgetKb;
}

bool CSoakRun::PeakBounded(int64_t peakKb, int64_t* limitKb) const {
  if (m_quietStart.kb < 0 || peakKb < 0) {
    *limitKb = -1;
    return true;  // not measurable here
  }
  *limitKb = m_quietStart.kb + StoredPairs() * kPeakKbPerPair + kPeakAllowanceKb;
  return peakKb <= *limitKb;
}

void CSoakRun::AddFaultFigures(CFigures& f, const HostCounts& host,
                               const TdsSimCounters& vendor) const {
  f.Add("faults", FaultNames(m_options.faults));
  f.Add("cycles", m_faults.cycles);
  f.Add("slow_login_phases", m_faults.slowLoginPhases);
  f.Add("inside_callback_phases", m_faults.insideCallbackPhases);
  f.Add("second_pusher_phases", m_faults.secondPusherPhases);
  f.Add("slow_host_phases", m_faults.slowHostPhases);
  f.Add("slow_subscribe_phases", m_faults.slowSubscribePhases);
  f.Add("slow_snapshot_phases", m_faults.slowSnapshotPhases);
  f.Add("free_callback_phases", m_faults.freeCallbackPhases);
  f.Add("free_callbacks", vendor.free_callbacks);
  f.Add("inside_callbacks", vendor.inside_callbacks);
  f.Add("second_pushes", vendor.second_pushes);
  f.Add("slow_callbacks", host.slowCallbacks);
}

// Each fault that had a phase did what it is for; in a run of a minute, each one asked
// for had its phases (each comes every second or third cycle, a cycle takes seconds).
bool CSoakRun::FaultsRan(const HostCounts& host, const TdsSimCounters& vendor) const {
  const FaultCounts& c = m_faults;
  if (c.insideCallbackPhases > 0 && vendor.inside_callbacks == 0) return false;
  if (c.secondPusherPhases > 0 && vendor.second_pushes == 0) return false;
  if (c.slowHostPhases > 0 && host.slowCallbacks == 0) return false;
  if (c.freeCallbackPhases > 0 && vendor.free_callbacks == 0) return false;
  if (m_ranMs < 50000) return true;
  const unsigned f = m_options.faults;
  return ((f & kSlowLogin) == 0 || c.slowLoginPhases > 0) &&
         ((f & kInsideCallbacks) == 0 || c.insideCallbackPhases > 0) &&
         ((f & kSecondPusher) == 0 || c.secondPusherPhases > 0) &&
         ((f & kSlowHost) == 0 || c.slowHostPhases > 0) &&
         ((f & kSlowSubscribe) == 0 || c.slowSubscribePhases > 0) &&
         ((f & kSlowSnapshot) == 0 || c.slowSnapshotPhases > 0) &&
         ((f & kFreeCallbacks) == 0 || c.freeCallbackPhases > 0);
}

CFigures CSoakRun::Figures(bool* passed) {
  m_stage.store("figures");
  const HostCounts host = m_model->Counts();
  const DriverCounts sent = m_driver->Counts();
  const TdsSimCounters vendor = m_sim.Counters();
  int64_t budgetKb = 0;
  const bool bounded = MemoryBounded(&budgetKb);
  int64_t peakKb = -1;
  int64_t rssPeakKb = -1;
  for (const MemorySample& sample : m_memory) {
    peakKb = std::max(peakKb, sample.kb);
    rssPeakKb = std::max(rssPeakKb, sample.rssKb);
  }
  int64_t peakLimitKb = -1;
  const bool peakBounded = PeakBounded(peakKb, &peakLimitKb);
  CFigures f;
  f.Add("seconds", m_ranMs / 1000);
  f.Add("build", kBuild);
  f.Add("seed", static_cast<int64_t>(m_options.seed));
  f.Add("threads", m_options.threads);
  f.Add("rate", m_options.rate);
  f.Add("burst", m_options.burst);
  f.Add("instruments", static_cast<int64_t>(m_model->Instruments().size()));
  f.Add("clients", static_cast<int64_t>(m_model->Clients().size()));
  f.Add("requests", sent.requests);
  f.Add("bad_inputs", sent.badInputs);
  f.Add("logins", sent.logins);
  f.Add("attaches", sent.attaches);
  f.Add("responses", host.responses);
  f.Add("snapshots", host.snapshotAnswers);
  f.Add("pushes", host.pushedQuotes);
  f.Add("other_pushes", host.otherQuotes);
  f.Add("vendor_records", vendor.records_pushed);
  AddFaultFigures(f, host, vendor);
  f.Add("drops", m_faults.drops);
  f.Add("reconnects", m_faults.reconnects);
  f.Add("resumed", m_faults.resumed);
  f.Add("refused_logins", vendor.refused_logins);
  f.Add("bursts", m_faults.bursts);
  f.Add("compared", m_end.compared);
  f.Add("lost", m_end.lost);
  f.Add("stale", m_end.stale);
  f.Add("stalled", m_faults.stalled);
  f.Add("late", host.late);
  f.Add("late_max_ms", host.lateMaxMs);
  f.Add("late_limit_ms", m_options.lateMs);
  f.Add("lag_max_ms", host.lagMaxMs);
  f.Add("lag_avg_ms", host.lagProbes > 0 ? host.lagSumMs / host.lagProbes : -1);
  f.Add("lag_probes", host.lagProbes);
  f.Add("stray", host.stray);
  f.Add("bad_shape", host.badShape);
  f.Add("name_mismatch", host.nameMismatch);
  f.Add("call_faults", sent.attachFaults);
  f.Add("max_call_ms", sent.maxCallMs);
  f.Add("max_callback_ms", host.maxCallbackMs);
  f.Add("slow_calls", sent.slowCalls);
  f.Add("host_wait_max_ms", sent.hostWaitMaxMs);
  f.Add("host_wait_limit_ms", HostWaitLimitMs(m_options.faults));
  f.Add("host_waits_over", sent.hostWaitsOver);
  f.Add("settle_ms", m_end.settleMs);
  f.Add("statuses", sent.statuses);
  f.Add("status_answers", host.statusAnswers);
#if defined(ZDR_SOAK_SANITIZER)
  f.Add("memory", "heap");
#elif defined(_WIN32)
  f.Add("memory", "working_set");
#else
  f.Add("memory", "rss");
#endif
  f.Add("memory_start_kb", m_quietStart.kb);
  f.Add("memory_end_kb", m_quietEnd.kb);
  f.Add("memory_peak_kb", peakKb);
  f.Add("stored_pairs", StoredPairs());
  f.Add("memory_peak_limit_kb", peakLimitKb);
  f.Add("memory_budget_kb", budgetKb);
  f.Add("rss_peak_kb", rssPeakKb);
  f.Add("vendor_live_results", vendor.live_allocations);
  f.Add("vendor_bad_frees", vendor.bad_frees);
  f.Add("unloaded", m_end.unloaded ? 1 : 0);
  f.Add("after_unload", m_end.afterUnload);
  // Last, so that they end the line: outside the windows of slow vendor calls, and in them.
  f.Add("slow_calls_checked", m_options.strictSlowCalls ? 1 : 0);
  f.Add("push_limit_ms", kPushLimitMs);
  f.Add("push_max_slow_ms", m_push.maxSlowMs);
  f.Add("status_limit_ms", kStatusLimitMs);
  f.Add("status_max_slow_ms", sent.statusMaxSlowMs);
  f.Add("push_max_ms", m_push.maxMs);
  f.Add("status_max_ms", sent.statusMaxMs);
  const bool strict = m_options.strictSlowCalls;
  std::vector<std::string> failed;
  const auto check = [&](bool holds, const std::string& what) {
    if (!holds) failed.push_back(what);
  };
  check(m_end.loggedIn, "final_login");
  check(m_end.lost == 0 && m_end.compared > 0, "lost");
  check(m_end.stale == 0, "stale");
  check(m_faults.stalled == 0 && m_faults.resumed + m_faults.unchecked == m_faults.reconnects,
        "resumed");
  check(m_ranMs < 20000 || m_faults.reconnects > 0, "reconnects");
  check(host.late == 0, "late");
  check(host.stray == 0, "stray");
  check(host.badShape == 0, "bad_shape");
  check(host.nameMismatch == 0, "name_mismatch");
  check(sent.attachFaults == 0, "call_faults");
  check(sent.slowCalls == 0, "slow_calls");
  check(sent.hostWaitsOver == 0, "host_wait");
  check(host.pushedQuotes > 0, "pushes");
  check(vendor.bad_frees == 0 && vendor.live_allocations == 0, "vendor_results");
  check(bounded, "memory");
  check(peakBounded, "memory_peak");
  check(FaultsRan(host, vendor), "fault_phases");
  check(m_end.unloaded, "unloaded");
  check(m_push.maxMs <= kPushLimitMs && (!strict || m_push.maxSlowMs <= kPushLimitMs), "push_max");
  check(sent.statusMaxMs <= kStatusLimitMs && (!strict || sent.statusMaxSlowMs <= kStatusLimitMs),
        "status_max");
  check(sent.statuses > 0 && host.statusAnswers >= sent.statuses, "status");
  std::string verdict = failed.empty() ? "pass" : "fail:";
  for (std::size_t i = 0; i < failed.size(); ++i) verdict += (i ? "," : "") + failed[i];
  f.Add("checks", verdict);
  const std::string first = !m_end.firstLoss.empty()       ? "lost " + m_end.firstLoss
                            : !m_faults.firstStall.empty() ? m_faults.firstStall
                            : !host.firstFault.empty()     ? host.firstFault
                                                           : sent.firstOver;
  if (!failed.empty() && !first.empty()) std::printf("soak-first-fault: %s\n", first.c_str());
  *passed = failed.empty();
  return f;
}

}  // namespace soak
