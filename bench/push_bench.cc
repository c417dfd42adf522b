// OnVendorPush on batches of 100 records over 1,000 cached and subscribed instruments,
// and its floor: the same records' 42 values decoded into a flat 60-cell row, copied
// once per subscriber.
//
// --subscribers=N (default 1) subscribes every instrument for N clients. The response
// thread runs as in the product and drains the posted responses meanwhile. It may fall
// behind, so a run has a fixed number of batches (200,000 responses posted), and the
// next run starts once the response thread has caught up.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "bench/flat_row.h"
#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"
#include "vendor/tds_records.h"

namespace {

constexpr int kInstruments = 1000;
constexpr int kBatch = 100;

int g_subscribers = 1;

// The host. While g_holdHost is set, a flush that reaches it waits there, and with it the
// response thread: the push path then runs with no one draining its responses.
std::atomic<bool> g_holdHost{false};
std::atomic<bool> g_hostHeld{false};

// While a marker is awaited (not 0), the host looks for a quote whose "1" holds it.
std::atomic<int64_t> g_awaitedMarker{0};
std::atomic<bool> g_markerSeen{false};

void LookForMarker(const CUIData& quote) {
  CDataTable table;
  if (!quote.GetDataShared("Table", table)) return;
  if (table.GetItemLong(0, table.FindColumn("1")) == g_awaitedMarker.load()) g_markerSeen = true;
}

int HoldingHost(const char* name, CUIData* data) {
  while (g_holdHost.load()) {
    g_hostHeld = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_hostHeld = false;
  if (g_awaitedMarker.load(std::memory_order_relaxed) != 0 && data != nullptr) {
    LookForMarker(*data);
  }
  return bench::CountingHost::Send(name, data);
}

struct PushSetup {
  std::vector<unsigned char> records;  // one push record per instrument
  std::string error;
};

void Send(CZiDidiRera& plugin, CUIData message) { plugin.OnHostMessage("bench", message); }

PushSetup BuildSetup() {
  PushSetup setup;
  testsupport::FakeVendor& vendor = testsupport::FakeVendor::Get();
  vendor.Install();
  PluginMessageProc proc = nullptr;
  create_plugin("bench-host", &HoldingHost, &proc, nullptr);
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  Send(plugin, testsupport::LoginMessage());

  const std::vector<std::string> codes = bench::SixDigitCodes(600000, kInstruments);
  std::vector<unsigned char> snapshots;
  for (int i = 0; i < kInstruments; ++i) {
    const std::string& code = codes[static_cast<std::size_t>(i)];
    testsupport::AppendSnapshot(snapshots, testsupport::MakeSnapshotValues("USHA", code, i));
    testsupport::AppendPush(setup.records, testsupport::MakePushValues("USHA", code, i));
  }
  vendor.SetSnapshot("USHA", snapshots, kInstruments);
  const std::string text = bench::CodeText(codes, "17");
  Send(plugin, testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, text, "client-0"));
  for (int s = 0; s < g_subscribers; ++s) {
    Send(plugin, testsupport::DatafeedMessage(zididirera::kReqSubscribe, text,
                                              "client-" + std::to_string(s)));
  }
  vendor.ClearCalls();

  const auto subscriptions = CZiDidiReraAccess::Subscriptions(plugin);
  if (CZiDidiReraAccess::Cache(plugin).size() != kInstruments ||
      subscriptions.size() != kInstruments ||
      subscriptions.begin()->second.size() != static_cast<std::size_t>(g_subscribers)) {
    setup.error = "instruments not cached and subscribed";
  }
  return setup;
}

const PushSetup& Setup() {
  static const PushSetup setup = BuildSetup();
  return setup;
}

// After a run, waits until the response thread has handled what the run posted: one
// more push, whose "1" no other record holds, is handled after all of them, and reaches
// the host at the next flush.
void WaitForResponseThread(const benchmark::State&) {
  const PushSetup& setup = Setup();
  if (!setup.error.empty()) return;
  static int32_t marker = 1000000000;
  std::vector<unsigned char> record(setup.records.begin(),
                                    setup.records.begin() + tds::push::kSize);
  tds::WriteInt32(record.data(), tds::push::kInt1, ++marker);
  g_markerSeen = false;
  g_awaitedMarker = marker;
  CZiDidiRera::GetInstance().OnVendorPush(record.data(), 1, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!g_markerSeen.load()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "bench_push: the response thread did not catch up in 120 s\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_awaitedMarker = 0;
}

// Pushes the batches in turn and reports nanoseconds per record as `figure`.
void PushBatches(benchmark::State& state, const std::string& figure) {
  const PushSetup& setup = Setup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  int batch = 0;
  for (auto _ : state) {
    const std::size_t offset = static_cast<std::size_t>(batch * kBatch) * tds::push::kSize;
    plugin.OnVendorPush(setup.records.data() + offset, kBatch, 0);
    batch = (batch + 1) % (kInstruments / kBatch);
  }
  state.counters[figure] = bench::NanosecondsPer(static_cast<double>(state.iterations() * kBatch));
}

void BM_Push(benchmark::State& state) {
  PushBatches(state, "push_ns_per_record_" + std::to_string(g_subscribers) + "sub");
}

// The same with the response thread held in a flush: the push path's own cost, without
// a second thread touching what it touches. For reference.
void HoldResponseThread(const benchmark::State&) {
  const PushSetup& setup = Setup();
  if (!setup.error.empty()) return;
  // Something to flush, or the response thread would never call the host.
  CZiDidiRera::GetInstance().OnVendorPush(setup.records.data(), kBatch, 0);
  g_holdHost = true;
  while (!g_hostHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ReleaseResponseThread(const benchmark::State& state) {
  g_holdHost = false;
  WaitForResponseThread(state);
}

void BM_PushAlone(benchmark::State& state) {
  PushBatches(state, "push_alone_ns_per_record_" + std::to_string(g_subscribers) + "sub");
}

void BM_PushFloor(benchmark::State& state) {
  const PushSetup& setup = Setup();
  std::vector<bench::FlatRow> cached(kInstruments);
  std::vector<bench::FlatRow> sent(static_cast<std::size_t>(g_subscribers) * kBatch);
  int batch = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const std::size_t instrument = static_cast<std::size_t>(batch * kBatch + i);
      bench::FlatRow& row = cached[instrument];
      bench::DecodePush(setup.records.data() + instrument * tds::push::kSize, row);
      for (int s = 0; s < g_subscribers; ++s) {
        std::memcpy(&sent[static_cast<std::size_t>(s * kBatch + i)], &row, sizeof row);
      }
    }
    benchmark::DoNotOptimize(sent.data());
    benchmark::ClobberMemory();
    batch = (batch + 1) % (kInstruments / kBatch);
  }
  const std::string name =
      g_subscribers == 1 ? std::string("push_floor_ns_per_record")
                         : "push_floor_ns_per_record_" + std::to_string(g_subscribers) + "sub";
  state.counters[name] = bench::NanosecondsPer(static_cast<double>(state.iterations() * kBatch));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--subscribers=", 14) == 0) {
      g_subscribers = std::atoi(argv[i] + 14);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_subscribers < 1) g_subscribers = 1;
  constexpr int kResponsesPerRun = 200000;
  benchmark::RegisterBenchmark("BM_Push", BM_Push)
      ->UseRealTime()
      ->Iterations(kResponsesPerRun / (kBatch * g_subscribers))
      ->Teardown(WaitForResponseThread);
  benchmark::RegisterBenchmark("BM_PushAlone", BM_PushAlone)
      ->UseRealTime()
      ->Iterations(kResponsesPerRun / (kBatch * g_subscribers))
      ->Setup(HoldResponseThread)
      ->Teardown(ReleaseResponseThread);
  benchmark::RegisterBenchmark("BM_PushFloor", BM_PushFloor)->UseRealTime();
  int count = static_cast<int>(rest.size());
  return bench::RunBenchmarks(count, rest.data());
}
