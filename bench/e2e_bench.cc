// Vendor push to HostSendProc, end to end: the shipped plug-in and the simulated vendor,
// loaded as a host loads them, with the simulator streaming 100,000 records/s over 1,000
// snapshotted and subscribed instruments for a measured window of at least 10 s.
//
// The simulator's records carry no time, but field "1" of an instrument grows with
// every update. A poller reads the last made record (TdsSimLastPushed) of every tenth
// instrument about every 0.3 ms (1 ms on Windows) and notes when each value of "1" first
// appears; the host notes when each value first reaches it. The latency of a value is
// the difference: the latency of the values that reached the host (e2e_reached_*), which
// leaves out every value superseded before a flush; bench_host measures the staleness of
// every update. A value the poller never saw (superseded within one polling round) is
// left out and counted. Polling a sample keeps the poller off the simulator's lock.
//
// Afterwards the pushes stop, and every instrument's last value at the host must be the
// simulator's last pushed one: e2e_dropped counts those that are not.
//
// cpu_ns_per_record_1sub (Linux): the CPU time that the vendor's push thread and the
// plug-in's response thread used in the window, per record pushed. The response thread
// is the one that calls the host with pushed quotes; the vendor's is the one thread left
// besides it, this program's main thread and the poller (the plug-in and the simulator
// start one thread each). When another thread is left, the figure is not given.
//
// Flags: --seconds=S (window, default 12), --rate=R (default 100000).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "bench/thread_cpu.h"
#include "norvale/norvale_base.h"
#include "platform/platform.h"
#include "simulator/tds_sim.h"
#include "tests/support/env.h"
#include "tests/support/messages.h"
#include "tests/support/sim_link.h"
#include "vendor/tds_records.h"
#include "zididirera/plugin_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPerMarket = 500;  // of USHA and of USZA
constexpr std::size_t kPolledEvery = 10;
// Between polling rounds. Windows sleeps whole milliseconds, and not at all when asked for
// less.
#if defined(_WIN32)
constexpr auto kPollPause = std::chrono::milliseconds(1);
#else
constexpr auto kPollPause = std::chrono::microseconds(200);
#endif

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Instrument {
  std::string market, number, code;
};

// When a value of "1" was first seen.
struct Sighting {
  int64_t value;
  int64_t ns;
};

struct Receipt {
  int instrument;
  int64_t value;
  int64_t ns;
};

// The host: notes the first arrival of every value of "1" per instrument.
class Host {
 public:
  static Host& Get() {
    static Host* host = new Host();
    return *host;
  }
  static int Send(const char* /*name*/, CUIData* data) {
    if (data == nullptr || data->GetDataLong("DATATYPE") != zididirera::kDataPushedQuote) return 0;
    Get().OnQuote(*data);
    return 0;
  }
  // The thread that delivers pushed quotes, once one has arrived; 0 before.
  int64_t ResponseThread() const { return m_responseThread.load(); }

  void SetInstruments(const std::vector<Instrument>& instruments) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      m_byTopic[instruments[i].code + ":" + instruments[i].number] = static_cast<int>(i);
    }
    m_last.assign(instruments.size(), -1);
    m_receipts.reserve(4000000);
  }
  std::vector<Receipt> Receipts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receipts;
  }
  std::vector<int64_t> LastValues() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
  }
  int64_t Messages() const { return m_messages.load(); }

 private:
  void OnQuote(const CUIData& quote) {
    const int64_t ns = NowNs();
    if (m_messages.fetch_add(1, std::memory_order_relaxed) == 0) {
      m_responseThread = bench::CurrentThreadId();
    }
    CDataTable table;
    if (!quote.GetDataShared("Table", table)) return;
    const int64_t value = table.GetItemLong(0, table.FindColumn("1"));
    const std::string topic = quote.GetDataString("Topic");
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_byTopic.find(topic);
    if (found == m_byTopic.end()) return;
    int64_t& last = m_last[static_cast<std::size_t>(found->second)];
    if (value == last) return;
    last = value;
    m_receipts.push_back({found->second, value, ns});
  }

  std::mutex m_mutex;
  std::unordered_map<std::string, int> m_byTopic;
  std::vector<int64_t> m_last;
  std::vector<Receipt> m_receipts;
  std::atomic<int64_t> m_messages{0};
  std::atomic<int64_t> m_responseThread{0};
};

// The simulated vendor's control API, and what the benchmark asks of it beside.
struct Vendor : testsupport::SimLink {
  // The pushed-record count and the time, just after the simulator pushed.
  std::pair<int64_t, int64_t> PushedAtATick() const {
    const int64_t start = Counters().records_pushed;
    for (;;) {
      const int64_t now = Counters().records_pushed;
      if (now != start) return {now, NowNs()};
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
};

// Reads every instrument's last made record in rounds and notes new values of "1".
class Poller {
 public:
  Poller(const Vendor& vendor, const std::vector<Instrument>& instruments)
      : m_vendor(vendor), m_instruments(instruments), m_seen(instruments.size()) {
    for (auto& seen : m_seen) seen.reserve(4096);
  }
  void Start() {
    m_thread = std::thread([this] { Loop(); });
  }
  void Stop() {
    m_stop = true;
    m_thread.join();
  }
  // The sightings of one instrument, ascending in value.
  const std::vector<Sighting>& Seen(std::size_t instrument) const { return m_seen[instrument]; }
  int64_t Rounds() const { return m_rounds; }
  int64_t ThreadId() const { return m_threadId.load(); }

 private:
  void Loop() {
    m_threadId = bench::CurrentThreadId();
    unsigned char record[tds::push::kSize];
    while (!m_stop) {
      for (std::size_t i = 0; i < m_instruments.size(); i += kPolledEvery) {
        const Instrument& instrument = m_instruments[i];
        if (m_vendor.lastPushed(instrument.market.c_str(), instrument.code.c_str(), record) != 1) {
          continue;
        }
        const int64_t value = tds::ReadInt32(record, tds::push::kInt1);
        std::vector<Sighting>& seen = m_seen[i];
        if (seen.empty() || seen.back().value != value) seen.push_back({value, NowNs()});
      }
      ++m_rounds;
      std::this_thread::sleep_for(kPollPause);
    }
  }

  const Vendor& m_vendor;
  const std::vector<Instrument>& m_instruments;
  std::vector<std::vector<Sighting>> m_seen;
  std::atomic<bool> m_stop{false};
  int64_t m_rounds = 0;
  std::atomic<int64_t> m_threadId{0};
  std::thread m_thread;
};

// The CPU time of the vendor's push thread and the response thread, read at the start and
// the end of the window.
class PushCpu {
 public:
  PushCpu(int64_t mainThread, const Poller& poller) : m_main(mainThread), m_poller(poller) {}

  // Finds the two threads; false when they are not known (with the reason on standard
  // error where threads are listed).
  bool Find() {
    m_response = Host::Get().ResponseThread();
    const std::vector<int64_t> threads = bench::ProcessThreadIds();
    if (threads.empty()) return false;  // not listed on this system
    std::vector<int64_t> others;
    for (int64_t id : threads) {
      if (id != m_main && id != m_poller.ThreadId() && id != m_response) others.push_back(id);
    }
    if (m_response == 0 || m_main == 0 || others.size() != 1) {
      std::fprintf(stderr, "bench_e2e: the push and response threads are not known (%zu left)\n",
                   others.size());
      return false;
    }
    m_vendor = others.front();
    return true;
  }
  // The two threads' CPU so far, nanoseconds; -1 when unknown.
  std::pair<int64_t, int64_t> Read() const {
    return {bench::ThreadCpuNs(m_vendor), bench::ThreadCpuNs(m_response)};
  }

 private:
  const int64_t m_main;
  const Poller& m_poller;
  int64_t m_response = 0;
  int64_t m_vendor = 0;
};

std::vector<std::string> FirstCodes(const char* list, int count) {
  std::vector<std::string> codes;
  std::string text = list != nullptr ? list : "";
  for (char& c : text) {
    if (c == '(' || c == ')') c = ',';
  }
  std::size_t begin = 0;
  while (begin < text.size() && static_cast<int>(codes.size()) < count) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) codes.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return codes;
}

std::vector<Instrument> PickInstruments(const Vendor& vendor) {
  VendorInitRecord init{};
  std::strcpy(init.version, "2.0.7");
  init.value1 = 3;
  init.value2 = 5000;
  const TdsHandle own = vendor.createInstance(&init);  // no callbacks: never pushed to
  std::vector<Instrument> instruments;
  for (const auto& [market, number] : {std::pair{"USHA", "17"}, std::pair{"USZA", "33"}}) {
    int32_t count = 0;
    for (std::string& code : FirstCodes(vendor.codeList(own, market, &count), kPerMarket)) {
      instruments.push_back({market, number, std::move(code)});
    }
  }
  return instruments;
}

CUIData Datafeed(int reqType, const std::string& codes) {
  return testsupport::DatafeedMessage(reqType, codes, "e2e-client", "e2e");
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::min(std::max<std::size_t>(rank, 1), sorted.size());
  return sorted[rank - 1];
}

long Flag(int argc, char** argv, const char* name, long fallback) {
  const std::size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atol(argv[i] + n + 1);
  }
  return fallback;
}

int Fail(const char* why) {
  std::fprintf(stderr, "bench_e2e: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = std::max(1L, Flag(argc, argv, "--seconds", 12));
  const long rate = Flag(argc, argv, "--rate", 100000);
  const std::string rateText = std::to_string(rate);
  testsupport::SetEnv("TDS_SIM_RATE",
                      rateText.c_str());  // read when the plug-in creates its instance

  static int here;
  const std::string folder = platform::ModuleFolderOf(&here);
  platform::ModuleHandle plugin = platform::OpenModule((folder + ZDR_PLUGIN_FILE).c_str());
  if (plugin == nullptr) return Fail("cannot load the plug-in");
  auto create = reinterpret_cast<CreatePluginProc>(platform::FindSymbol(plugin, "create_plugin"));
  PluginMessageProc proc = nullptr;
  if (create == nullptr || create("bench-e2e", &Host::Send, &proc, nullptr) == nullptr ||
      proc == nullptr) {
    return Fail("create_plugin failed");
  }
  platform::ModuleHandle library = platform::OpenModule((folder + ZDR_VENDOR_FILE).c_str());
  if (library == nullptr) return Fail("cannot load the vendor library");
  Vendor vendor;
  if (!vendor.Load(library)) return Fail("the vendor library lacks its control functions");

  vendor.control("pause");
  CUIData login;
  login.SetData("msg_type", zididirera::kMsgLogin);
  login.SetData("passport", "bench");
  login.SetData("username", "bench");
  proc("bench", &login);
  if (vendor.Counters().logins != 1) return Fail("the plug-in did not log in");

  const std::vector<Instrument> instruments = PickInstruments(vendor);
  std::string codes;
  for (const Instrument& instrument : instruments) {
    if (!codes.empty()) codes += ',';
    codes += instrument.code + ":" + instrument.number;
  }
  Host::Get().SetInstruments(instruments);
  CUIData snapshot = Datafeed(zididirera::kReqTickSnapshot, codes);
  proc("bench", &snapshot);
  CUIData subscribe = Datafeed(zididirera::kReqSubscribe, codes);
  proc("bench", &subscribe);
  if (vendor.Counters().subscribed != static_cast<int64_t>(instruments.size())) {
    return Fail("the instruments are not subscribed");
  }

  Poller poller(vendor, instruments);
  poller.Start();
  vendor.control(("rate " + rateText).c_str());
  vendor.control("resume");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up

  PushCpu cpu(bench::CurrentThreadId(), poller);
  const bool cpuKnown = cpu.Find();
  const auto [pushedBefore, windowStart] = vendor.PushedAtATick();
  const auto [vendorCpuBefore, responseCpuBefore] = cpu.Read();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto [pushedAfter, windowEnd] = vendor.PushedAtATick();
  const auto [vendorCpuAfter, responseCpuAfter] = cpu.Read();
  vendor.control("pause");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the last flushes
  poller.Stop();

  std::vector<double> latencies;
  int64_t unseen = 0;
  for (const Receipt& r : Host::Get().Receipts()) {
    if (r.ns < windowStart || r.ns > windowEnd) continue;
    if (static_cast<std::size_t>(r.instrument) % kPolledEvery != 0) continue;
    const std::vector<Sighting>& seen = poller.Seen(static_cast<std::size_t>(r.instrument));
    auto at = std::lower_bound(seen.begin(), seen.end(), r.value,
                               [](const Sighting& s, int64_t v) { return s.value < v; });
    if (at == seen.end() || at->value != r.value) {
      ++unseen;
      continue;
    }
    latencies.push_back(static_cast<double>(r.ns - at->ns) / 1e6);
  }
  std::sort(latencies.begin(), latencies.end());

  int64_t dropped = 0;
  const std::vector<int64_t> last = Host::Get().LastValues();
  unsigned char record[tds::push::kSize];
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const bool pushed =
        vendor.lastPushed(instruments[i].market.c_str(), instruments[i].code.c_str(), record) == 1;
    if (!pushed || last[i] != tds::ReadInt32(record, tds::push::kInt1)) ++dropped;
  }

  const double window = static_cast<double>(windowEnd - windowStart) / 1e9;
  std::printf(
      "window %.2f s; records pushed %lld; host messages %lld; values measured %zu, "
      "not seen by the poller %lld; poller rounds %lld\n",
      window, static_cast<long long>(pushedAfter - pushedBefore),
      static_cast<long long>(Host::Get().Messages()), latencies.size(),
      static_cast<long long>(unseen), static_cast<long long>(poller.Rounds()));
  if (latencies.empty()) return Fail("no latency measured");
  bench::PrintFigure("e2e_reached_p50_ms", Percentile(latencies, 0.50));
  bench::PrintFigure("e2e_reached_p99_ms", Percentile(latencies, 0.99));
  bench::PrintFigure("e2e_reached_max_ms", latencies.back());
  bench::PrintFigure("e2e_records_per_s", static_cast<double>(pushedAfter - pushedBefore) / window);
  bench::PrintFigure("e2e_dropped", static_cast<double>(dropped));
  const double records = static_cast<double>(pushedAfter - pushedBefore);
  if (cpuKnown && vendorCpuBefore >= 0 && responseCpuBefore >= 0 && vendorCpuAfter >= 0 &&
      responseCpuAfter >= 0 && records > 0) {
    const double vendorNs = static_cast<double>(vendorCpuAfter - vendorCpuBefore) / records;
    const double responseNs = static_cast<double>(responseCpuAfter - responseCpuBefore) / records;
    bench::PrintFigure("cpu_ns_per_record_1sub", vendorNs + responseNs);
    bench::PrintFigure("cpu_push_thread_ns_per_record", vendorNs);
    bench::PrintFigure("cpu_response_thread_ns_per_record", responseNs);
  }
  std::fflush(stdout);
  std::_Exit(0);  // the libraries stay loaded; their threads end with the process
}
