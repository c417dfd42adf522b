// BuildTickSnapshot of 1,000 snapshot records: the response table, one cached row per
// instrument, and the response handed to a host that only counts.
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"

namespace {

constexpr int32_t kRecords = 1000;

// Holds the fixed input of the benchmark: the records laid end to end in one buffer, and a request
// that names the same codes in the same order.
struct SnapshotSetup {
  std::vector<unsigned char> records;
  CUIData request;
};

const SnapshotSetup& Setup() {
  static const SnapshotSetup setup = [] {
    SnapshotSetup s;
    testsupport::FakeVendor::Get().Install();
    PluginMessageProc proc = nullptr;
    create_plugin("bench-host", &bench::CountingHost::Send, &proc, nullptr);
    const std::vector<std::string> codes = bench::SixDigitCodes(600000, kRecords);
    for (int i = 0; i < kRecords; ++i) {
      testsupport::AppendSnapshot(s.records, testsupport::MakeSnapshotValues(
                                                 "USHA", codes[static_cast<std::size_t>(i)], i));
    }
    s.request = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot,
                                             bench::CodeText(codes, "17"), "client-0");
    return s;
  }();
  return setup;
}

void BM_Snapshot(benchmark::State& state) {
  const SnapshotSetup& setup = Setup();
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  CUIData request = setup.request;
  const int64_t before = bench::CountingHost::received.load();
  for (auto _ : state) {
    const int32_t count = kRecords;
    CZiDidiReraAccess::BuildTickSnapshot(plugin, setup.records.data(), &count, request);
  }
  if (bench::CountingHost::received.load() - before != state.iterations()) {
    state.SkipWithError("a snapshot response did not reach the host");
  }
  state.counters["snapshot_ns_per_row"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations() * kRecords));
}
BENCHMARK(BM_Snapshot)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
