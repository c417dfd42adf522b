// The plug-in as a host sees it: the shipped plug-in library, loaded as a host loads it
// (create_plugin, PluginMessageProc, the host callback), with the benchmarks' own vendor
// library behind it (flood_vendor.h), which pushes as fast as one thread can or at a
// set rate and times each push callback. Both lie in this program's folder with a
// settings file that the program writes first.
//
// --mode=staleness: the staleness of every update, the time from the push of a value of
// an instrument until the host holds that value or a newer one of the same instrument
// and client; the latency of the values that reached the host for reference.
// --mode=scale: every instrument pushed as fast as one thread can, to every client:
// the interval between two deliveries of one (instrument, client) pair, the longest push
// callback, the vendor thread's CPU per record, against a plain host that does the same
// job itself in this process first (a hash look-up of the code, the 42 values written
// into a flat row, a dirty mark; a thread copies each dirty row to every client every
// 300 ms) and against the decode floor (the 42 values into a flat row, nothing else);
// resident memory per instrument and per pair; the flush thread's CPU per message,
// changed and unchanged, with a host callback that only counts.
//
// Flags: --mode=staleness|scale, --instruments=N, --clients=C, --rate=R (records per
// second; staleness mode, default 100000), --seconds=S (measured window), --interval-ms=N
// (writes [delivery] interval_ms = N into the settings), --name=PREFIX (of every figure).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "bench/flat_row.h"
#include "bench/flood_vendor.h"
#include "bench/thread_cpu.h"
#include "norvale/norvale_base.h"
#include "platform/platform.h"
#include "tests/support/messages.h"
#include "vendor/tds_records.h"
#include "zididirera/plugin_api.h"

namespace {

constexpr int kChunk = 1000;  // codes per request
constexpr int64_t kMs = 1000000;

// ---- Flags ------------------------------------------------------------------------------

std::string TextFlag(int argc, char** argv, const char* name, const char* fallback) {
  const std::size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
  }
  return fallback;
}

double NumberFlag(int argc, char** argv, const char* name, double fallback) {
  const std::string text = TextFlag(argc, argv, name, "");
  return text.empty() ? fallback : std::atof(text.c_str());
}

std::string g_prefix;

void Figure(const std::string& name, double value) {
  bench::PrintFigure((g_prefix + name).c_str(), value);
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_host: %s\n", why.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6)));
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::min(std::max<std::size_t>(rank, 1), sorted.size());
  return sorted[rank - 1];
}

// Resident memory (Linux) or the working set (Windows), after free heap went back to the
// system where the C library can say so.
double ResidentBytes() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return static_cast<double>(platform::ResidentBytes());
}

// ---- The vendor -------------------------------------------------------------------------

struct Vendor {
  BenchVendorSetupFn setup = nullptr;
  BenchVendorRateFn rate = nullptr;
  BenchVendorSetSinkFn setSink = nullptr;
  BenchVendorCountersFn counters = nullptr;
  BenchVendorResetMaxFn resetMax = nullptr;
  BenchVendorPushTimeFn pushTime = nullptr;
  BenchVendorRecordFn record = nullptr;
  BenchVendorNowFn now = nullptr;

  bool Load(platform::ModuleHandle module) {
    setup = Find<BenchVendorSetupFn>(module, "BenchVendorSetup");
    rate = Find<BenchVendorRateFn>(module, "BenchVendorRate");
    setSink = Find<BenchVendorSetSinkFn>(module, "BenchVendorSetSink");
    counters = Find<BenchVendorCountersFn>(module, "BenchVendorGetCounters");
    resetMax = Find<BenchVendorResetMaxFn>(module, "BenchVendorResetMax");
    pushTime = Find<BenchVendorPushTimeFn>(module, "BenchVendorPushTime");
    record = Find<BenchVendorRecordFn>(module, "BenchVendorRecord");
    now = Find<BenchVendorNowFn>(module, "BenchVendorNow");
    return setup && rate && setSink && counters && resetMax && pushTime && record && now;
  }
  BenchVendorCounters Counters() const {
    BenchVendorCounters c{};
    counters(&c);
    return c;
  }
  // Stops the pushes and waits out the callback under way.
  void Pause() const {
    rate(0);
    int64_t callbacks = Counters().callbacks;
    for (;;) {
      Sleep(0.01);
      const int64_t later = Counters().callbacks;
      if (later == callbacks) return;
      callbacks = later;
    }
  }

 private:
  template <typename Fn>
  static Fn Find(platform::ModuleHandle module, const char* name) {
    return reinterpret_cast<Fn>(platform::FindSymbol(module, name));
  }
};

Vendor g_vendor;

// ---- The host ---------------------------------------------------------------------------

enum class HostMode : int { kCount, kReceipts, kIntervals };

struct Receipt {
  int32_t pair;
  int32_t value;
  int64_t ns;
};

// The host callback's state. Pushed quotes come from the plug-in's flushing thread; the
// figures are read by the main thread after the window, under the lock.
class Host {
 public:
  static Host& Get() {
    static Host* host = new Host();
    return *host;
  }
  static int Send(const char* /*name*/, CUIData* data) {
    Host& host = Get();
    host.m_messages.fetch_add(1, std::memory_order_relaxed);
    // The thread that hands pushed quotes over; a snapshot's answer comes on the caller's.
    if (host.m_flushThread.load(std::memory_order_relaxed) == 0 && data != nullptr &&
        data->GetDataLong("DATATYPE") == zididirera::kDataPushedQuote) {
      host.m_flushThread = bench::CurrentThreadId();
    }
    const auto mode = static_cast<HostMode>(host.m_mode.load(std::memory_order_acquire));
    if (mode != HostMode::kCount && data != nullptr) host.Note(*data, mode);
    return 0;
  }

  void Size(int instruments, int clients) {
    m_instruments = instruments;
    m_clients = clients;
    m_lastNs.assign(static_cast<std::size_t>(instruments) * static_cast<std::size_t>(clients), 0);
    m_receipts.reserve(1000000);
  }
  void SetMode(HostMode mode) { m_mode.store(static_cast<int>(mode), std::memory_order_release); }
  // Intervals count only between two deliveries inside [start, end].
  void SetWindow(int64_t start, int64_t end) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowStart = start;
    m_windowEnd = end;
  }
  int64_t Messages() const { return m_messages.load(); }
  int64_t FlushThread() const { return m_flushThread.load(); }

  std::vector<Receipt> TakeReceipts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_receipts);
  }
  // The intervals' percentile p, to the histogram's tenth of a millisecond; -1 for none.
  double IntervalPercentileMs(double p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_intervals == 0) return -1;
    const auto rank = static_cast<int64_t>(p * static_cast<double>(m_intervals) + 0.999999);
    int64_t seen = 0;
    for (std::size_t bucket = 0; bucket < m_histogram.size(); ++bucket) {
      seen += m_histogram[bucket];
      if (seen >= rank) return static_cast<double>(bucket + 1) / 10.0;
    }
    return static_cast<double>(m_intervalMaxNs) / 1e6;
  }
  int64_t Intervals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_intervals;
  }
  double IntervalMaxMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<double>(m_intervalMaxNs) / 1e6;
  }
  // Pairs that had no delivery since `since`.
  int64_t PairsSilentSince(int64_t since) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t silent = 0;
    for (int64_t last : m_lastNs) silent += last < since ? 1 : 0;
    return silent;
  }

 private:
  // The pair of a pushed quote from its "Topic" ("600123:17") and "To" ("c7"), read in
  // place; -1 for another message.
  int32_t PairOf(const CUIData& data) const {
    std::string_view topic, to;
    NorvaleKind kind{};
    std::size_t size = 0;
    for (std::size_t i = 0; const char* key = data.GetKeyAt(i, &size, &kind); ++i) {
      const std::string_view name(key, size);
      if (name != "Topic" && name != "To") continue;
      std::size_t length = 0;
      const char* text = data.GetTextAt(i, &length);
      if (text == nullptr) return -1;
      (name == "To" ? to : topic) = std::string_view(text, length);
    }
    if (topic.size() != 9 || topic[6] != ':' || to.size() < 2 || to[0] != 'c') return -1;
    const int32_t code = Digits(topic.substr(0, 6));
    const int32_t client = Digits(to.substr(1));
    const int32_t half = m_instruments / 2;
    int32_t instrument = -1;
    if (topic.substr(7) == "17") instrument = code - 600000;
    if (topic.substr(7) == "33") instrument = half + code - 1;
    if (code < 0 || client < 0 || client >= m_clients || instrument < 0 ||
        instrument >= m_instruments) {
      return -1;
    }
    return instrument * m_clients + client;
  }
  static int32_t Digits(std::string_view text) {
    int32_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9' || n > 100000000) return -1;
      n = n * 10 + (c - '0');
    }
    return text.empty() ? -1 : n;
  }
  int32_t ValueOf(const CUIData& data) {
    CDataTable table;
    if (!data.GetDataShared("Table", table)) return -1;
    if (m_column < 0) m_column = table.FindColumn("1");
    return static_cast<int32_t>(table.GetItemLong(0, m_column));
  }
  void Note(const CUIData& data, HostMode mode) {
    const int64_t ns = g_vendor.now();
    if (data.GetDataLong("DATATYPE") != zididirera::kDataPushedQuote) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t pair = PairOf(data);
    if (pair < 0) {
      ++m_unknown;
      return;
    }
    if (mode == HostMode::kReceipts) {
      m_receipts.push_back({pair, ValueOf(data), ns});
      return;
    }
    int64_t& last = m_lastNs[static_cast<std::size_t>(pair)];
    if (last >= m_windowStart && ns <= m_windowEnd) {
      const int64_t interval = ns - last;
      const auto bucket = static_cast<std::size_t>(interval / (kMs / 10));
      ++m_histogram[std::min(bucket, m_histogram.size() - 1)];
      m_intervalMaxNs = std::max(m_intervalMaxNs, interval);
      ++m_intervals;
    }
    last = ns;
  }

  std::atomic<int> m_mode{0};
  std::atomic<int64_t> m_messages{0};
  std::atomic<int64_t> m_flushThread{0};
  std::mutex m_mutex;
  int32_t m_instruments = 0, m_clients = 1, m_column = -1;
  int64_t m_windowStart = INT64_MAX, m_windowEnd = 0, m_unknown = 0;
  std::vector<int64_t> m_lastNs;
  std::vector<Receipt> m_receipts;
  std::vector<int64_t> m_histogram = std::vector<int64_t>(200000, 0);  // 0.1 ms each, to 20 s
  int64_t m_intervals = 0, m_intervalMaxNs = 0;
};

// ---- The plain host ---------------------------------------------------------------------

std::string_view RecordKey(const unsigned char* record, char (&buffer)[32]) {
  const std::size_t code = tds::TextLength(record, tds::push::kCode);
  const std::size_t market = tds::TextLength(record, tds::push::kMarket);
  std::memcpy(buffer, record + tds::push::kCode.offset, code);
  std::memcpy(buffer + code, record + tds::push::kMarket.offset, market);
  return std::string_view(buffer, code + market);
}

// What a host would do with the vendor's pushes if it did the job itself: the push looks
// the instrument up, writes the row and marks it dirty under one lock; its own thread
// copies every dirty row to every client every 300 ms, a few hundred rows per hold of
// the lock.
class PlainHost {
 public:
  PlainHost(int instruments, int clients)
      : m_clients(clients),
        m_rows(static_cast<std::size_t>(instruments)),
        m_dirty(static_cast<std::size_t>(instruments), 0) {
    m_keys.reserve(static_cast<std::size_t>(instruments));
    char buffer[32];
    for (int i = 0; i < instruments; ++i) {
      m_keys.emplace_back(RecordKey(g_vendor.record(i), buffer));
    }
    for (int i = 0; i < instruments; ++i) m_index.emplace(m_keys[static_cast<std::size_t>(i)], i);
    m_dirtyList.reserve(static_cast<std::size_t>(instruments));
    s_host = this;
    m_thread = std::thread([this] { FlushLoop(); });
  }
  ~PlainHost() {
    m_stop = true;
    m_thread.join();
    s_host = nullptr;
  }
  static void Sink(const void* records, int32_t count) { s_host->Push(records, count); }
  int64_t Sent() const { return m_sent.load(); }

 private:
  void Push(const void* records, int32_t count) {
    const auto* first = static_cast<const unsigned char*>(records);
    char buffer[32];
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int32_t i = 0; i < count; ++i) {
      const unsigned char* record = first + static_cast<std::size_t>(i) * tds::push::kSize;
      const auto found = m_index.find(RecordKey(record, buffer));
      if (found == m_index.end()) continue;
      const auto row = static_cast<std::size_t>(found->second);
      bench::DecodePush(record, m_rows[row]);
      if (m_dirty[row] == 0) {
        m_dirty[row] = 1;
        m_dirtyList.push_back(found->second);
      }
    }
  }
  void FlushLoop() {
    constexpr std::size_t kRowsPerHold = 256;
    auto next = std::chrono::steady_clock::now();
    std::vector<int32_t> flushing;
    std::vector<bench::FlatRow> staged(kRowsPerHold);
    bench::FlatRow message;
    while (!m_stop.load()) {
      next += std::chrono::milliseconds(300);
      std::this_thread::sleep_until(next);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        flushing.swap(m_dirtyList);
      }
      for (std::size_t begin = 0; begin < flushing.size(); begin += kRowsPerHold) {
        const std::size_t end = std::min(flushing.size(), begin + kRowsPerHold);
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          for (std::size_t k = begin; k < end; ++k) {
            const auto row = static_cast<std::size_t>(flushing[k]);
            staged[k - begin] = m_rows[row];
            m_dirty[row] = 0;
          }
        }
        for (std::size_t k = begin; k < end; ++k) {
          for (int c = 0; c < m_clients; ++c) {
            std::memcpy(&message, &staged[k - begin], sizeof message);
            benchmark::DoNotOptimize(message);
            m_sent.fetch_add(1, std::memory_order_relaxed);
          }
        }
      }
      flushing.clear();
    }
  }

  static PlainHost* s_host;
  const int m_clients;
  std::vector<bench::FlatRow> m_rows;
  std::vector<unsigned char> m_dirty;
  std::vector<std::string> m_keys;
  std::unordered_map<std::string_view, int32_t> m_index;
  std::vector<int32_t> m_dirtyList;
  std::mutex m_mutex;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_sent{0};
  std::thread m_thread;
};
PlainHost* PlainHost::s_host = nullptr;

// ---- Measuring --------------------------------------------------------------------------

// The vendor thread's CPU and the records pushed over a window of `seconds`.
struct PushWindow {
  double nsPerRecord = -1;
  double maxCallbackMs = -1;
  int64_t slowCallbacks = 0;
  double recordsPerSecond = 0;
};

PushWindow MeasurePush(double seconds) {
  g_vendor.resetMax();
  const BenchVendorCounters before = g_vendor.Counters();
  const int64_t cpuBefore = bench::ThreadCpuNs(before.threadId);
  const int64_t start = g_vendor.now();
  Sleep(seconds);
  const BenchVendorCounters after = g_vendor.Counters();
  const int64_t cpuAfter = bench::ThreadCpuNs(after.threadId);
  const int64_t end = g_vendor.now();
  PushWindow window;
  const double records = static_cast<double>(after.records - before.records);
  if (cpuBefore >= 0 && cpuAfter > cpuBefore && records > 0) {
    window.nsPerRecord = static_cast<double>(cpuAfter - cpuBefore) / records;
  }
  window.maxCallbackMs = static_cast<double>(after.maxCallbackNs) / 1e6;
  window.slowCallbacks = after.slowCallbacks;
  window.recordsPerSecond = records * 1e9 / static_cast<double>(end - start);
  return window;
}

// The flushing thread's CPU per message handed to the host over `seconds`; -1 when no
// message came or the thread's CPU is not known.
double FlushNsPerMessage(double seconds, int64_t* messages) {
  const int64_t thread = Host::Get().FlushThread();
  const int64_t cpuBefore = bench::ThreadCpuNs(thread);
  const int64_t before = Host::Get().Messages();
  Sleep(seconds);
  const int64_t cpuAfter = bench::ThreadCpuNs(thread);
  *messages = Host::Get().Messages() - before;
  if (cpuBefore < 0 || cpuAfter < cpuBefore || *messages <= 0) return -1;
  return static_cast<double>(cpuAfter - cpuBefore) / static_cast<double>(*messages);
}

double FloorNsPerRecord(int instruments) {
  std::vector<bench::FlatRow> rows(static_cast<std::size_t>(instruments));
  int64_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  while (now - start < std::chrono::milliseconds(400)) {
    for (int i = 0; i < instruments; ++i) {
      bench::DecodePush(g_vendor.record(i), rows[static_cast<std::size_t>(i)]);
    }
    benchmark::DoNotOptimize(rows.data());
    benchmark::ClobberMemory();
    records += instruments;
    now = std::chrono::steady_clock::now();
  }
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count()) /
         static_cast<double>(records);
}

// ---- The plug-in ------------------------------------------------------------------------

struct Plugin {
  PluginMessageProc proc = nullptr;
  int instruments = 0;

  void Send(CUIData message) const { proc("bench", &message); }
  std::string Codes(int first, int count) const {
    std::string text;
    char code[32];
    for (int i = first; i < first + count; ++i) {
      const bool usha = i < instruments / 2;
      std::snprintf(code, sizeof code, "%06d:%s", usha ? 600000 + i : 1 + i - instruments / 2,
                    usha ? "17" : "33");
      if (!text.empty()) text += ',';
      text += code;
    }
    return text;
  }
  // Snapshots (with `snapshot`) and subscribes clients [firstClient, lastClient).
  void Subscribe(int firstClient, int lastClient, bool snapshot) const {
    for (int first = 0; first < instruments; first += kChunk) {
      const std::string codes = Codes(first, std::min(kChunk, instruments - first));
      if (snapshot) Send(testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, codes, "c0"));
      for (int c = firstClient; c < lastClient; ++c) {
        Send(testsupport::DatafeedMessage(zididirera::kReqSubscribe, codes,
                                          "c" + std::to_string(c)));
      }
    }
  }
};

void WriteSettings(const std::string& folder, int intervalMs) {
  const std::string path = folder + "zididirera.ini";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write " + path);
  std::fputs(
      "[vendor]\naccount = bench\npassword = bench\nendpoint1 = quotes.bench.invalid\n"
      "endpoint2 = 192.0.2.10\nendpoint3 = 192.0.2.11\n",
      file);
  if (intervalMs > 0) std::fprintf(file, "[delivery]\ninterval_ms = %d\n", intervalMs);
  std::fclose(file);
}

Plugin LoadPlugin(const std::string& folder, int instruments) {
  platform::ModuleHandle module = platform::OpenModule((folder + ZDR_PLUGIN_FILE).c_str());
  if (module == nullptr) Fail("cannot load the plug-in");
  auto create = reinterpret_cast<CreatePluginProc>(platform::FindSymbol(module, "create_plugin"));
  Plugin plugin;
  plugin.instruments = instruments;
  if (create == nullptr || create("bench-host", &Host::Send, &plugin.proc, nullptr) == nullptr ||
      plugin.proc == nullptr) {
    Fail("create_plugin failed");
  }
  plugin.Send(testsupport::LoginMessage("bench", "bench"));
  return plugin;
}

// A round of every instrument to whom is subscribed, then time for a flush or two.
void PushRound(double flushSeconds) {
  g_vendor.rate(-1);
  Sleep(1.0);
  g_vendor.Pause();
  Sleep(flushSeconds);
}

int RunStaleness(const std::string& folder, int instruments, int clients, double rate,
                 double seconds) {
  Host::Get().Size(instruments, clients);
  Plugin plugin = LoadPlugin(folder, instruments);
  plugin.Subscribe(0, clients, true);
  Host::Get().SetMode(HostMode::kReceipts);
  g_vendor.rate(rate);
  Sleep(1.0);
  const int64_t windowStart = g_vendor.now();
  const PushWindow push = MeasurePush(seconds);
  const int64_t windowEnd = g_vendor.now();
  Sleep(1.0);
  g_vendor.Pause();
  Sleep(1.5);
  Host::Get().SetMode(HostMode::kCount);
  std::vector<Receipt> receipts = Host::Get().TakeReceipts();
  std::stable_sort(receipts.begin(), receipts.end(),
                   [](const Receipt& a, const Receipt& b) { return a.pair < b.pair; });

  std::vector<double> staleness, reached;
  int64_t undelivered = 0;
  auto inWindow = [&](int64_t t) { return t >= windowStart && t <= windowEnd; };
  std::size_t k = 0;
  for (int32_t pair = 0; pair < instruments * clients; ++pair) {
    const int32_t instrument = pair / clients;
    int32_t held = 0;
    for (; k < receipts.size() && receipts[k].pair == pair; ++k) {
      const Receipt& r = receipts[k];
      if (r.value <= held) continue;
      const int64_t pushed = g_vendor.pushTime(instrument, r.value);
      if (inWindow(pushed)) reached.push_back(static_cast<double>(r.ns - pushed) / 1e6);
      for (int32_t v = held + 1; v <= r.value; ++v) {
        const int64_t t = g_vendor.pushTime(instrument, v);
        if (inWindow(t)) staleness.push_back(static_cast<double>(r.ns - t) / 1e6);
      }
      held = r.value;
    }
    for (int32_t v = held + 1; g_vendor.pushTime(instrument, v) >= 0; ++v) {
      if (inWindow(g_vendor.pushTime(instrument, v))) ++undelivered;
    }
  }
  std::sort(staleness.begin(), staleness.end());
  std::sort(reached.begin(), reached.end());
  std::printf(
      "updates measured %zu, of which reached the host %zu; undelivered %lld; host "
      "messages %lld; %.0f records/s\n",
      staleness.size(), reached.size(), static_cast<long long>(undelivered),
      static_cast<long long>(Host::Get().Messages()), push.recordsPerSecond);
  if (staleness.empty()) Fail("no update measured");
  Figure("p50_ms", Percentile(staleness, 0.50));
  Figure("p99_ms", Percentile(staleness, 0.99));
  Figure("max_ms", staleness.back());
  Figure("undelivered", static_cast<double>(undelivered));
  Figure("reached_p50_ms", Percentile(reached, 0.50));
  Figure("reached_p99_ms", Percentile(reached, 0.99));
  Figure("records_per_s", push.recordsPerSecond);
  return 0;
}

int RunScale(const std::string& folder, int instruments, int clients, double seconds) {
  // The plain host first, before the plug-in holds anything.
  {
    PlainHost plain(instruments, clients);
    g_vendor.setSink(&PlainHost::Sink);
    g_vendor.rate(-1);
    Sleep(1.0);
    const PushWindow window = MeasurePush(seconds);
    g_vendor.Pause();
    g_vendor.setSink(nullptr);
    Figure("plain_ns_per_record", window.nsPerRecord);
    Figure("plain_max_callback_ms", window.maxCallbackMs);
  }
  Figure("floor_ns_per_record", FloorNsPerRecord(instruments));

  Host::Get().Size(instruments, clients);
  const auto setupStart = std::chrono::steady_clock::now();
  Plugin plugin = LoadPlugin(folder, instruments);
  const double empty = ResidentBytes();
  plugin.Subscribe(0, 1, true);
  PushRound(1.5);
  const double oneClient = ResidentBytes();
  double all = oneClient;
  if (clients > 1) {
    plugin.Subscribe(1, clients, false);
    PushRound(1.5);
    all = ResidentBytes();
  }
  const double setupSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - setupStart).count();
  const double n = static_cast<double>(instruments);
  Figure("bytes_per_instrument", (oneClient - empty) / n);
  if (clients > 1) {
    Figure("bytes_per_pair", (all - oneClient) / (n * static_cast<double>(clients - 1)));
  }
  Figure("resident_mb", all / 1e6);
  Figure("setup_s", setupSeconds);

  // Deliveries and the push, every instrument changing.
  Host::Get().SetMode(HostMode::kIntervals);
  g_vendor.rate(-1);
  Sleep(1.5);
  const int64_t windowStart = g_vendor.now();
  Host::Get().SetWindow(windowStart, INT64_MAX);
  const PushWindow push = MeasurePush(seconds);
  Host::Get().SetWindow(windowStart, g_vendor.now());
  const int64_t silent = Host::Get().PairsSilentSince(windowStart);

  // The flush with a host that only counts: while everything changes, then with nothing
  // changing.
  Host::Get().SetMode(HostMode::kCount);
  Sleep(1.0);
  int64_t changedMessages = 0, unchangedMessages = 0;
  const double changed = FlushNsPerMessage(3.0, &changedMessages);
  g_vendor.Pause();
  Sleep(1.5);
  const double unchanged = FlushNsPerMessage(3.0, &unchangedMessages);

  std::printf(
      "pairs %lld, silent through the window %lld; intervals %lld; %.0f records/s; "
      "flush messages %lld changed, %lld unchanged\n",
      static_cast<long long>(n) * clients, static_cast<long long>(silent),
      static_cast<long long>(Host::Get().Intervals()), push.recordsPerSecond,
      static_cast<long long>(changedMessages), static_cast<long long>(unchangedMessages));
  if (Host::Get().Intervals() > 0) {
    Figure("interval_p50_ms", Host::Get().IntervalPercentileMs(0.50));
    Figure("interval_p99_ms", Host::Get().IntervalPercentileMs(0.99));
    Figure("interval_max_ms", Host::Get().IntervalMaxMs());
  }
  Figure("pairs_silent", static_cast<double>(silent));
  Figure("push_ns_per_record", push.nsPerRecord);
  Figure("push_max_callback_ms", push.maxCallbackMs);
  Figure("push_slow_callbacks", static_cast<double>(push.slowCallbacks));
  Figure("push_records_per_s", push.recordsPerSecond);
  if (changed >= 0) Figure("flush_ns_per_changed", changed);
  if (unchanged >= 0) Figure("flush_ns_per_unchanged", unchanged);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = TextFlag(argc, argv, "--mode", "scale");
  const int instruments = static_cast<int>(NumberFlag(argc, argv, "--instruments", 1000));
  const int clients = std::max(1, static_cast<int>(NumberFlag(argc, argv, "--clients", 1)));
  const double rate = NumberFlag(argc, argv, "--rate", 100000);
  const double seconds = std::max(1.0, NumberFlag(argc, argv, "--seconds", 5));
  const int intervalMs = static_cast<int>(NumberFlag(argc, argv, "--interval-ms", 0));
  g_prefix = TextFlag(argc, argv, "--name", "");
  if (instruments < 2 || instruments % 2 != 0 || instruments > 2 * 99999) {
    Fail("--instruments must be even, 2 to 199998");
  }
  if (mode != "staleness" && mode != "scale") Fail("--mode is staleness or scale");

  static int here;
  const std::string folder = platform::ModuleFolderOf(&here);
  WriteSettings(folder, intervalMs);
  platform::ModuleHandle library = platform::OpenModule((folder + ZDR_VENDOR_FILE).c_str());
  if (library == nullptr || !g_vendor.Load(library)) Fail("cannot load the bench's vendor library");
  // Staleness: the push time of every update of the window and the seconds around it.
  const double kept = mode == "staleness" ? rate * (seconds + 6) / instruments + 64 : 0;
  if (g_vendor.setup(instruments, static_cast<int32_t>(kept)) != 0) Fail("vendor setup failed");

  const int result = mode == "staleness" ? RunStaleness(folder, instruments, clients, rate, seconds)
                                         : RunScale(folder, instruments, clients, seconds);
  std::fflush(stdout);
  std::_Exit(result);  // the libraries stay loaded; their threads end with the process
}
