// The host's turn: a host thread that sends while the response thread flushes many
// stored quotes to a slow host waits for the host call in progress, not for the flush.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"

namespace {

using testsupport::FakeVendor;

constexpr int kInstruments = 100;
constexpr int kPushedCallMs = 20;  // the host's callback for a pushed quote

std::atomic<int> g_pushedCalls{0};

int SlowForPushedQuotes(const char* name, CUIData* data) {
  if (data->GetDataLong("DATATYPE") == zididirera::kDataPushedQuote) {
    ++g_pushedCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPushedCallMs));
    return 0;
  }
  return testsupport::RecordingHost::Send(name, data);
}

std::string Code(int i) { return std::to_string(600000 + i); }

// `count` instruments of USHA, answered by the vendor's snapshots, and a push of each;
// the plug-in attached to the slow host. Returns the message procedure.
struct Instruments {
  std::vector<unsigned char> push;
  std::string codes;  // code text naming them all
};

PluginMessageProc StartWithSlowHost(int count, Instruments& out) {
  FakeVendor& vendor = FakeVendor::Get();
  vendor.Install();
  std::vector<unsigned char> snapshot;
  for (int i = 0; i < count; ++i) {
    testsupport::AppendSnapshot(snapshot, testsupport::MakeSnapshotValues("USHA", Code(i), i));
    testsupport::AppendPush(out.push, testsupport::MakePushValues("USHA", Code(i), i));
    out.codes += (i > 0 ? "," : "") + Code(i) + ":17";
  }
  vendor.SetSnapshot("USHA", snapshot, count);
  PluginMessageProc proc = nullptr;
  create_plugin("slow-host", &SlowForPushedQuotes, &proc, nullptr);
  return proc;
}

TEST(HostTurnTest, ASnapshotDuringAFlushWaitsForOneHostCall) {
  Instruments instruments;
  PluginMessageProc proc = StartWithSlowHost(kInstruments, instruments);
  const std::string& codes = instruments.codes;
  for (CUIData message :
       {testsupport::LoginMessage(),
        testsupport::DatafeedMessage(zididirera::kReqSubscribe, codes, "c1"),
        testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, codes, "c1")}) {
    proc("src", &message);
  }
  FakeVendor::Get().Push(instruments.push, kInstruments);  // a flush of 100 calls: two seconds
  while (g_pushedCalls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  testsupport::RecordingHost::Get().Clear();
  CUIData request = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c2");
  const auto start = std::chrono::steady_clock::now();
  proc("src", &request);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  const int callsMeanwhile = g_pushedCalls;
  EXPECT_EQ(testsupport::RecordingHost::Get().Responses().size(), 1u);
  // One call in progress and some scheduling; the flush alone takes 2,000 ms.
  EXPECT_LT(tookMs, 20 * kPushedCallMs);
  EXPECT_LT(callsMeanwhile, kInstruments / 2) << "the flush went on first";
  create_plugin("slow-host", nullptr, nullptr, nullptr);
}

// Two vendor threads push as fast as they can while the host takes 20 ms a pushed quote:
// what waits for the host is the latest quote of each instrument and client, so memory
// stays where the first flushes left it.
TEST(HostTurnTest, ASlowHostUnderAFastStreamKeepsMemoryFlat) {
  if (platform::ResidentBytes() == 0) GTEST_SKIP() << "no resident size here";
  constexpr int kCount = 10;
  Instruments instruments;
  PluginMessageProc proc = StartWithSlowHost(kCount, instruments);
  const std::string& codes = instruments.codes;
  const std::vector<unsigned char>& push = instruments.push;
  FakeVendor& vendor = FakeVendor::Get();
  CUIData login = testsupport::LoginMessage();
  proc("src", &login);
  for (const char* client : {"c1", "c2", "c3", "c4", "c5"}) {
    CUIData subscribe = testsupport::DatafeedMessage(zididirera::kReqSubscribe, codes, client);
    proc("src", &subscribe);
  }
  CUIData request = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, codes, "c1");
  proc("src", &request);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> pushed{0};
  auto pushing = [&] {
    while (!stop) {
      vendor.Push(push, kCount);
      pushed += kCount;
    }
  };
  std::thread first(pushing), second(pushing);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the first flushes
  const uint64_t settled = platform::ResidentBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const uint64_t after = platform::ResidentBytes();
  stop = true;
  first.join();
  second.join();
  create_plugin("slow-host", nullptr, nullptr, nullptr);
  EXPECT_GT(pushed.load(), 10000);
  EXPECT_LT(after, settled + (32u << 20)) << pushed.load() << " records pushed";
}

}  // namespace
