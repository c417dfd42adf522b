// Resident memory per cached instrument with one subscriber, over 10,000 instruments:
// snapshot all, subscribe all for one client, push each in ROUNDS rounds (default 3) so
// that the response thread holds a stored response for each, as under a live feed.
// Measured against the logged-in plug-in before the snapshot, after the free heap went
// back to the system.
//
//   bench_rss [ROUNDS]
//
// Prints figure rss_bytes_per_instrument (the live state) and, for reference,
// rss_bytes_per_instrument_cached (snapshot and subscription only, before any push).
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"

namespace {

constexpr int kInstruments = 10000;
constexpr int kBatch = 100;
int g_rounds = 3;

void Send(CZiDidiRera& plugin, CUIData message) { plugin.OnHostMessage("bench", message); }

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Bytes resident in memory now, after handing free heap back to the system; -1 when
// unknown.
int64_t ResidentBytes() {
  malloc_trim(0);
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long size = 0;
  long resident = 0;
  const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
  std::fclose(statm);
  if (read != 2) return -1;
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// Waits until the heap in use stops shrinking: the response thread has drained the
// responses posted to it.
void WaitForDrain() {
  std::size_t last = HeapInUse();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = HeapInUse();
    if (now + (std::size_t{64} << 10) >= last) return;
    last = now;
  }
}

// Waits until the response thread has drained what was posted (the heap in use stops
// shrinking) and has flushed `stored` responses in one go, so that every posted
// response was stored; false when that does not happen in time.
bool WaitForStored(int64_t stored) {
  std::size_t heap = mallinfo2().uordblks;
  for (int tries = 0; tries < 100; ++tries) {
    const int64_t before = bench::CountingHost::received.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    const std::size_t now = mallinfo2().uordblks;
    const bool drained = now + (std::size_t{64} << 10) >= heap;
    heap = now;
    if (drained && bench::CountingHost::received.load() - before >= stored) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_rounds = std::atoi(argv[1]);
  testsupport::FakeVendor& vendor = testsupport::FakeVendor::Get();
  vendor.Install();
  PluginMessageProc proc = nullptr;
  create_plugin("bench-host", &bench::CountingHost::Send, &proc, nullptr);
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  Send(plugin, testsupport::LoginMessage());

  const std::vector<std::string> codes = bench::SixDigitCodes(600000, kInstruments);
  const std::string text = bench::CodeText(codes, "17");
  std::vector<unsigned char> pushes;
  {
    std::vector<unsigned char> snapshots;
    for (int i = 0; i < kInstruments; ++i) {
      const std::string& code = codes[static_cast<std::size_t>(i)];
      testsupport::AppendSnapshot(snapshots, testsupport::MakeSnapshotValues("USHA", code, i));
      testsupport::AppendPush(pushes, testsupport::MakePushValues("USHA", code, i));
    }
    vendor.SetSnapshot("USHA", std::move(snapshots), kInstruments);
  }
  const int64_t before = ResidentBytes();

  Send(plugin, testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, text, "client-0"));
  Send(plugin, testsupport::DatafeedMessage(zididirera::kReqSubscribe, text, "client-0"));
  vendor.ClearCalls();
  if (CZiDidiReraAccess::Cache(plugin).size() != kInstruments ||
      CZiDidiReraAccess::Subscriptions(plugin).size() != kInstruments) {
    std::fprintf(stderr, "bench_rss: instruments not cached and subscribed\n");
    return 1;
  }
  const int64_t cached = ResidentBytes();

  // Several rounds, each drained before the next, as a feed that the response thread
  // keeps up with: from the second round on, every push replaces a table and a response.
  for (int round = 0; round < g_rounds; ++round) {
    for (int first = 0; first < kInstruments; first += kBatch) {
      plugin.OnVendorPush(pushes.data() + static_cast<std::size_t>(first) * tds::push::kSize,
                          kBatch, 0);
    }
    WaitForDrain();
  }
  if (!WaitForStored(kInstruments)) {
    std::fprintf(stderr, "bench_rss: the response thread did not store every response\n");
    return 1;
  }
  const int64_t live = ResidentBytes();
  std::printf("resident bytes: logged in %lld, cached and subscribed %lld, after pushes %lld\n",
              static_cast<long long>(before), static_cast<long long>(cached),
              static_cast<long long>(live));
  bench::PrintFigure("rss_bytes_per_instrument", static_cast<double>(live - before) / kInstruments);
  bench::PrintFigure("rss_bytes_per_instrument_cached",
                     static_cast<double>(cached - before) / kInstruments);
  return 0;
}
