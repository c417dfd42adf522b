// The simulator replaying a recording made here: answers by request, pushes gated by the
// subscriptions, the recorded login status. The simulator is linked directly and driven
// through its exported functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator/tds_sim.h"
#include "tap/recorder.h"
#include "vendor/tds_records.h"

namespace {

namespace fs = std::filesystem;
using tap::CPayloadWriter;
using tap::FrameType;

std::vector<unsigned char> Snapshot(const char* market, const char* code, double last) {
  std::vector<unsigned char> record(tds::snapshot::kSize, 0);
  tds::WriteText(record.data(), tds::snapshot::kMarket, market);
  tds::WriteText(record.data(), tds::snapshot::kCode, code);
  tds::WriteDouble(record.data(), tds::snapshot::kDouble10, last);
  return record;
}

std::vector<unsigned char> Push(const char* market, const char* code, double last) {
  std::vector<unsigned char> record(tds::push::kSize, 0);
  tds::WriteText(record.data(), tds::push::kMarket, market);
  tds::WriteText(record.data(), tds::push::kCode, code);
  tds::WriteDouble(record.data(), tds::push::kDouble10, last);
  return record;
}

// A session as a vendor of its own might have answered it: codes the simulator's
// universe does not have, a refused login then an accepted one.
std::string WriteRecording() {
  const std::string path = (fs::temp_directory_path() / "zididirera-replay-test.tdsrec").string();
  tap::CRecorder recorder;
  tap::CRecorder::Options options;
  options.path = path;
  EXPECT_TRUE(recorder.Start(options, nullptr));
  for (int32_t status : {-1, 0}) {
    CPayloadWriter login;
    login.I32(1);
    login.Text("acct");
    login.U32(4);
    login.U8(0);
    login.I32(status);
    recorder.Call(FrameType::kLogin, std::move(login.Data()));
  }
  CPayloadWriter codelist;
  codelist.I32(1);
  codelist.Text("MKT");
  codelist.U8(0);
  codelist.I32(2);
  codelist.Text("(AAA,BBB)");
  recorder.Call(FrameType::kCodelist, std::move(codelist.Data()));
  std::vector<unsigned char> records = Snapshot("MKT", "AAA", 1.5);
  const std::vector<unsigned char> second = Snapshot("MKT", "BBB", 2.5);
  records.insert(records.end(), second.begin(), second.end());
  CPayloadWriter tickStock;
  tickStock.I32(1);
  tickStock.Text("MKT");
  tickStock.Text("(AAA,BBB)");
  tickStock.U8(0);
  tickStock.I32(2);
  tickStock.U8(0);
  tickStock.Bytes(records.data(), records.size());
  recorder.Call(FrameType::kTickStock, std::move(tickStock.Data()));
  CPayloadWriter subscribe;
  subscribe.I32(1);
  subscribe.I32(6);
  subscribe.I32(3);
  subscribe.Text("MKT");
  subscribe.Text("(AAA,BBB)");
  subscribe.I32(0);
  recorder.Call(FrameType::kSubscribe, std::move(subscribe.Data()));
  for (int i = 0; i < 10; ++i) {
    std::vector<unsigned char> batch = Push("MKT", "AAA", 10 + i);
    const std::vector<unsigned char> other = Push("MKT", "BBB", 20 + i);
    batch.insert(batch.end(), other.begin(), other.end());
    recorder.Push(1, batch.data(), 2, 0);
  }
  recorder.Connection();
  recorder.Stop();
  return path;
}

std::mutex g_mutex;
std::vector<std::string> g_pushed;  // "code last", in order
std::atomic<int> g_connections{0};

int TDS_CALL OnPush(int32_t, const void* records, int32_t count, intptr_t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int32_t i = 0; i < count; ++i) {
    const auto* record =
        static_cast<const unsigned char*>(records) + static_cast<std::size_t>(i) * tds::push::kSize;
    g_pushed.push_back(tds::ReadText(record, tds::push::kCode) + " " +
                       std::to_string(tds::ReadDouble(record, tds::push::kDouble10)));
  }
  return 0;
}

int TDS_CALL OnConnection() {
  ++g_connections;
  return 0;
}

TdsHandle NewInstance() {
  VendorInitRecord init{};
  std::strcpy(init.version, "2.0.7");
  init.slots[kTdsConnectionSlot] = reinterpret_cast<TdsCallbackSlot>(&OnConnection);
  init.slots[kTdsPushSlot] = reinterpret_cast<TdsCallbackSlot>(&OnPush);
  const TdsHandle handle = TdsCreateInstance(&init);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(TdsRegisterAddr(handle, "MKT", "quotes.invalid", 8603), 0);
  return handle;
}

int32_t LoginStatus(TdsHandle handle) {
  void* result = TdsLogin(handle, "anyone", "any password");
  if (result == nullptr) return -100;
  const int32_t status = static_cast<const TdsLoginResult*>(result)->status;
  TdsFreeMem(result);
  return status;
}

template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(SimReplayTest, AnswersAsRecordedByRequestAndPushesOnlyWhatIsSubscribed) {
  const std::string path = WriteRecording();
#if defined(_WIN32)
  _putenv("TDS_SIM_REPLAY_SPEED=0");
#else
  setenv("TDS_SIM_REPLAY_SPEED", "0", 1);
#endif
  const TdsHandle handle = NewInstance();
  ASSERT_EQ(TdsSimControl(("replay " + path).c_str()), 0);
  EXPECT_EQ(TdsSimControl("replay /no/such/recording"), -1);

  EXPECT_EQ(LoginStatus(handle), -1) << "the recorded statuses in their order";
  EXPECT_EQ(LoginStatus(handle), 0);
  EXPECT_EQ(LoginStatus(handle), 0) << "the last one again";

  int32_t count = 0;
  const char* codes = TdsGetCodelist(handle, "MKT", &count);
  ASSERT_NE(codes, nullptr);
  EXPECT_STREQ(codes, "(AAA,BBB)");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(TdsGetCodelist(handle, "USHA", &count), nullptr) << "not recorded";

  // Asked in the other order, with a code never recorded between.
  void* answer = TdsGetTickStock(handle, "MKT", "(BBB,CCC,AAA)", &count);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(count, 2);
  const auto* records = static_cast<const unsigned char*>(answer);
  EXPECT_EQ(tds::ReadText(records, tds::snapshot::kCode), "BBB");
  EXPECT_EQ(tds::ReadDouble(records, tds::snapshot::kDouble10), 2.5);
  EXPECT_EQ(tds::ReadText(records + tds::snapshot::kSize, tds::snapshot::kCode), "AAA");
  EXPECT_EQ(TdsFreeMem(answer), 0);

  ASSERT_EQ(TdsSubScribe(handle, 6, 3, "MKT", "(BBB)"), 0);
  // The report was recorded after the pushes: once it is made, they all are.
  ASSERT_TRUE(WaitFor([] { return g_connections.load() == 1; }));
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_EQ(g_pushed.size(), 10u) << "only BBB, subscribed";
  for (std::size_t i = 0; i < g_pushed.size(); ++i) {
    EXPECT_EQ(g_pushed[i], "BBB " + std::to_string(20.0 + static_cast<double>(i)));
  }
  TdsSimControl("stop");
}

}  // namespace
