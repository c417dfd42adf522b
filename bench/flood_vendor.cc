// The benchmarks' vendor library (flood_vendor.h): a universe of generated instruments,
// the seven vendor functions over it, and one push thread.
//
// The push thread owns the records and the update counts; the callers' threads read the
// code lists and make snapshots from the universe, which is fixed at setup. The push
// times are atomics, read by the bench's thread after the pushes they time.
#include "bench/flood_vendor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vendor/tds_records.h"
#include "vendor/vendor_api.h"

#if defined(_WIN32)
#include <windows.h>
#define BENCH_VENDOR_EXPORT extern "C" __declspec(dllexport)
#else
#include <sys/syscall.h>
#include <unistd.h>
#define BENCH_VENDOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kBatch = 100;
constexpr int32_t kUsha = 600000;
constexpr int32_t kUsza = 1;
constexpr int64_t kSlowCallbackNs = 1000000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

int64_t ThreadId() {
#if defined(_WIN32)
  return static_cast<int64_t>(::GetCurrentThreadId());
#else
  return static_cast<int64_t>(syscall(SYS_gettid));
#endif
}

struct Universe {
  int32_t instruments = 0;
  int32_t timesPerInstrument = 0;
  std::string ushaList, uszaList;
  std::vector<unsigned char> records;  // push records, one per instrument
  std::vector<int32_t> updates;        // per instrument, pushed so far
  std::unique_ptr<std::atomic<int64_t>[]> times;

  int32_t Half() const { return instruments / 2; }
  unsigned char* Record(int32_t i) {
    return records.data() + static_cast<std::size_t>(i) * tds::push::kSize;
  }
  // The instrument of a market and code; -1 for none.
  int32_t Find(const char* market, const std::string& code) const {
    if (code.size() != 6) return -1;
    for (char c : code) {
      if (c < '0' || c > '9') return -1;
    }
    const int32_t number = std::atoi(code.c_str());
    if (std::strcmp(market, "USHA") == 0 && number >= kUsha && number < kUsha + Half()) {
      return number - kUsha;
    }
    if (std::strcmp(market, "USZA") == 0 && number >= kUsza && number < kUsza + Half()) {
      return Half() + number - kUsza;
    }
    return -1;
  }
  std::string Code(int32_t i) const {
    char code[16];
    std::snprintf(code, sizeof code, "%06d", i < Half() ? kUsha + i : kUsza + i - Half());
    return code;
  }
  const char* Market(int32_t i) const { return i < Half() ? "USHA" : "USZA"; }
  double Price(int32_t i) const { return 10.0 + static_cast<double>(i % 200) * 0.5; }
};

Universe g_universe;
std::atomic<bool> g_ready{false};
std::atomic<TdsPushCallback> g_push{nullptr};
std::atomic<BenchVendorSink> g_sink{nullptr};
std::atomic<double> g_rate{0};
std::atomic<int64_t> g_rateChanges{0};
std::atomic<int64_t> g_records{0}, g_callbacks{0}, g_maxCallbackNs{0}, g_slowCallbacks{0};
std::atomic<int64_t> g_threadId{0};
std::atomic<bool> g_loggedIn{false};

void WriteDepth(unsigned char* record, std::size_t prices, std::size_t volumes, double first,
                double step, int32_t volume) {
  for (std::size_t k = 0; k < tds::kDepthLevels; ++k) {
    tds::WriteDouble(record, prices + 8 * k, first + step * static_cast<double>(k));
    tds::WriteInt32(record, volumes + 4 * k, volume + static_cast<int32_t>(k));
  }
}

// One update of instrument i into its record.
void Update(int32_t i, unsigned char* record) {
  namespace push = tds::push;
  const int32_t value = ++g_universe.updates[static_cast<std::size_t>(i)];
  const double price = g_universe.Price(i) + static_cast<double>(value % 20) * 0.01;
  tds::WriteInt32(record, push::kInt1, value);
  tds::WriteDouble(record, push::kDouble10, price);
  WriteDepth(record, push::kSide1Prices, push::kSide1Volumes, price - 0.01, -0.01, value % 997);
  WriteDepth(record, push::kSide2Prices, push::kSide2Volumes, price + 0.01, 0.01, value % 991);
}

void NotePushTimes(int32_t first, int32_t count, int64_t ns) {
  const int32_t kept = g_universe.timesPerInstrument;
  if (kept <= 0) return;
  for (int32_t i = first; i < first + count; ++i) {
    const int32_t value = g_universe.updates[static_cast<std::size_t>(i)];
    if (value >= 1 && value <= kept) {
      g_universe
          .times[static_cast<std::size_t>(i) * static_cast<std::size_t>(kept) +
                 static_cast<std::size_t>(value - 1)]
          .store(ns, std::memory_order_relaxed);
    }
  }
}

// Updates and pushes `count` instruments from `first` in one callback, timed.
void PushSlice(int32_t first, int32_t count) {
  for (int32_t i = first; i < first + count; ++i) Update(i, g_universe.Record(i));
  const BenchVendorSink sink = g_sink.load(std::memory_order_acquire);
  const TdsPushCallback push = g_push.load(std::memory_order_acquire);
  const int64_t start = NowNs();
  NotePushTimes(first, count, start);
  if (sink != nullptr) {
    sink(g_universe.Record(first), count);
  } else if (push != nullptr && g_loggedIn.load(std::memory_order_relaxed)) {
    push(1, g_universe.Record(first), count, 0);
  }
  const int64_t took = NowNs() - start;
  if (took > g_maxCallbackNs.load(std::memory_order_relaxed)) {
    g_maxCallbackNs.store(took, std::memory_order_relaxed);
  }
  if (took > kSlowCallbackNs) g_slowCallbacks.fetch_add(1, std::memory_order_relaxed);
  g_records.fetch_add(count, std::memory_order_relaxed);
  g_callbacks.fetch_add(1, std::memory_order_relaxed);
}

void PushLoop() {
  g_threadId = ThreadId();
  int32_t cursor = 0;
  int64_t seenChanges = -1, startNs = 0, doneSinceStart = 0;
  for (;;) {
    const double rate = g_rate.load(std::memory_order_relaxed);
    const int64_t changes = g_rateChanges.load(std::memory_order_acquire);
    if (changes != seenChanges) {
      seenChanges = changes;
      startNs = NowNs();
      doneSinceStart = 0;
    }
    int32_t count = kBatch;
    if (rate == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (rate > 0) {
      const double due = rate * static_cast<double>(NowNs() - startNs) / 1e9;
      const int64_t owed = static_cast<int64_t>(due) - doneSinceStart;
      if (owed <= 0) {
        // Windows sleeps whole milliseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      count = static_cast<int32_t>(owed < kBatch ? owed : kBatch);
    }
    if (count > g_universe.instruments - cursor) count = g_universe.instruments - cursor;
    PushSlice(cursor, count);
    doneSinceStart += count;
    cursor = (cursor + count) % g_universe.instruments;
  }
}

std::string CodeList(int32_t first, int32_t count) {
  std::string list = "(";
  for (int32_t i = first; i < first + count; ++i) {
    if (i > first) list += ',';
    list += g_universe.Code(i);
  }
  return list + ")";
}

void FillSnapshot(int32_t i, unsigned char* record) {
  namespace snap = tds::snapshot;
  const double price = g_universe.Price(i);
  std::memset(record, 0, snap::kSize);
  tds::WriteText(record, snap::kMarket, g_universe.Market(i));
  tds::WriteText(record, snap::kCode, g_universe.Code(i));
  tds::WriteText(record, snap::kText55, "Bench " + g_universe.Code(i));
  tds::WriteInt32(record, snap::kInt1, 0);
  for (std::size_t offset :
       {snap::kDouble6, snap::kDouble7, snap::kDouble8, snap::kDouble9, snap::kDouble10}) {
    tds::WriteDouble(record, offset, price);
  }
  WriteDepth(record, snap::kSide1Prices, snap::kSide1Volumes, price - 0.01, -0.01, 100);
  WriteDepth(record, snap::kSide2Prices, snap::kSide2Volumes, price + 0.01, 0.01, 100);
  tds::WriteDouble(record, snap::kDouble69, price * 1.1);
  tds::WriteDouble(record, snap::kDouble70, price * 0.9);
}

}  // namespace

// ---- The control functions ------------------------------------------------------------

BENCH_VENDOR_EXPORT int BenchVendorSetup(int32_t instruments, int32_t timesPerInstrument) {
  if (g_ready.load() || instruments < 2) return -1;
  Universe& u = g_universe;
  u.instruments = instruments - instruments % 2;
  u.timesPerInstrument = timesPerInstrument > 0 ? timesPerInstrument : 0;
  u.ushaList = CodeList(0, u.Half());
  u.uszaList = CodeList(u.Half(), u.Half());
  u.records.assign(static_cast<std::size_t>(u.instruments) * tds::push::kSize, 0);
  u.updates.assign(static_cast<std::size_t>(u.instruments), 0);
  for (int32_t i = 0; i < u.instruments; ++i) {
    tds::WriteText(u.Record(i), tds::push::kMarket, u.Market(i));
    tds::WriteText(u.Record(i), tds::push::kCode, u.Code(i));
  }
  const std::size_t kept =
      static_cast<std::size_t>(u.instruments) * static_cast<std::size_t>(u.timesPerInstrument);
  if (kept > 0) {
    u.times.reset(new std::atomic<int64_t>[kept]);
    for (std::size_t k = 0; k < kept; ++k) u.times[k].store(-1, std::memory_order_relaxed);
  }
  g_ready = true;
  std::thread(PushLoop).detach();
  return 0;
}

BENCH_VENDOR_EXPORT void BenchVendorRate(double recordsPerSecond) {
  g_rate.store(recordsPerSecond);
  g_rateChanges.fetch_add(1, std::memory_order_release);
}

BENCH_VENDOR_EXPORT void BenchVendorSetSink(BenchVendorSink sink) { g_sink.store(sink); }

BENCH_VENDOR_EXPORT void BenchVendorGetCounters(BenchVendorCounters* counters) {
  if (counters == nullptr) return;
  counters->records = g_records.load();
  counters->callbacks = g_callbacks.load();
  counters->maxCallbackNs = g_maxCallbackNs.load();
  counters->slowCallbacks = g_slowCallbacks.load();
  counters->threadId = g_threadId.load();
}

BENCH_VENDOR_EXPORT void BenchVendorResetMax(void) {
  g_maxCallbackNs.store(0);
  g_slowCallbacks.store(0);
}

BENCH_VENDOR_EXPORT int64_t BenchVendorPushTime(int32_t instrument, int32_t value) {
  const Universe& u = g_universe;
  if (!g_ready.load() || instrument < 0 || instrument >= u.instruments || value < 1 ||
      value > u.timesPerInstrument) {
    return -1;
  }
  return u
      .times[static_cast<std::size_t>(instrument) * static_cast<std::size_t>(u.timesPerInstrument) +
             static_cast<std::size_t>(value - 1)]
      .load(std::memory_order_relaxed);
}

BENCH_VENDOR_EXPORT const unsigned char* BenchVendorRecord(int32_t instrument) {
  if (!g_ready.load() || instrument < 0 || instrument >= g_universe.instruments) return nullptr;
  return g_universe.Record(instrument);
}

BENCH_VENDOR_EXPORT int64_t BenchVendorNow(void) { return NowNs(); }

// ---- The vendor's seven functions -------------------------------------------------------

BENCH_VENDOR_EXPORT TdsHandle TDS_CALL TdsCreateInstance(const VendorInitRecord* init) {
  if (init == nullptr || std::strcmp(init->version, "2.0.7") != 0) return 0;
  g_push.store(reinterpret_cast<TdsPushCallback>(init->slots[kTdsPushSlot]));
  return 1;
}

BENCH_VENDOR_EXPORT int TDS_CALL TdsRegisterAddr(TdsHandle, const char*, const char*, int32_t) {
  return 0;
}

BENCH_VENDOR_EXPORT void* TDS_CALL TdsLogin(TdsHandle instance, const char*, const char*) {
  if (instance != 1) return nullptr;
  auto* result = static_cast<TdsLoginResult*>(std::calloc(1, 64));
  if (result != nullptr) result->status = 0;
  g_loggedIn = true;
  return result;
}

BENCH_VENDOR_EXPORT const char* TDS_CALL TdsGetCodelist(TdsHandle instance, const char* market,
                                                        int32_t* count) {
  if (instance != 1 || market == nullptr || !g_ready.load()) return nullptr;
  const bool usha = std::strcmp(market, "USHA") == 0;
  const bool usza = std::strcmp(market, "USZA") == 0;
  if (count != nullptr) *count = usha || usza ? g_universe.Half() : 0;
  if (usha) return g_universe.ushaList.c_str();
  if (usza) return g_universe.uszaList.c_str();
  return "()";
}

BENCH_VENDOR_EXPORT int TDS_CALL TdsSubScribe(TdsHandle instance, int32_t, int32_t, const char*,
                                              const char* codes) {
  return instance == 1 && codes != nullptr ? 0 : -1;
}

BENCH_VENDOR_EXPORT void* TDS_CALL TdsGetTickStock(TdsHandle instance, const char* market,
                                                   const char* codes, int32_t* count) {
  if (instance != 1 || market == nullptr || codes == nullptr || count == nullptr) return nullptr;
  std::vector<int32_t> found;
  std::string text = codes;
  std::size_t begin = text.empty() || text[0] != '(' ? 0 : 1;
  const std::size_t end = text.find(')');
  if (end != std::string::npos) text.resize(end);
  while (begin <= text.size()) {
    std::size_t comma = text.find(',', begin);
    if (comma == std::string::npos) comma = text.size();
    const int32_t i = g_universe.Find(market, text.substr(begin, comma - begin));
    if (i >= 0) found.push_back(i);
    begin = comma + 1;
  }
  auto* records = static_cast<unsigned char*>(std::calloc(found.size() + 1, tds::snapshot::kSize));
  if (records == nullptr) return nullptr;
  for (std::size_t k = 0; k < found.size(); ++k) {
    FillSnapshot(found[k], records + k * tds::snapshot::kSize);
  }
  *count = static_cast<int32_t>(found.size());
  return records;
}

BENCH_VENDOR_EXPORT int TDS_CALL TdsFreeMem(void* memory) {
  std::free(memory);
  return 0;
}
