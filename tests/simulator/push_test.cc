// Subscriptions and pushes of libtds.
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "tests/simulator/sim_test_util.h"

namespace simtest {
namespace {

namespace p = tds::push;

// Checks which instruments are pushed, in what batches and on which thread, as subscriptions, the
// rate and pauses change. The fixture logs in and picks a second code, then each test subscribes,
// waits for records to reach the recorder from the service thread, and inspects them. Exact
// comparisons are made after Pause, because only then is no push callback adding records. The exit
// test stands outside the fixture, whose TearDown would reset the library and end the pushes it
// wants to leave running.
class SimPushTest : public CSimTest {
 protected:
  void SetUp() override {
    // The base must run first: it creates the instance that the login and the code list need.
    CSimTest::SetUp();
    LogIn();
    const std::vector<std::string> codes = CodesOf(m_instance, "USHA");
    // Guards the index below.
    ASSERT_GE(codes.size(), 10u);
    m_other = codes[7];
  }

  // Waits until the recorder has `n` records of the instrument.
  static bool Received(const char* market, const std::string& code, size_t n = 3) {
    return WaitFor([&] { return Recorder().CountOf(market, code) >= n; });
  }

  std::string m_other;  // a second code of USHA
};

TEST_F(SimPushTest, PushesOnlySubscribedInstrumentsOnTheServiceThread) {
  ASSERT_EQ(0, Subscribe("USHA", ("(600000," + m_other + ")").c_str()));
  ASSERT_EQ(0, Subscribe("USZA", "(000001)"));
  ASSERT_TRUE(Received("USHA", "600000"));
  ASSERT_TRUE(Received("USHA", m_other));
  ASSERT_TRUE(Received("USZA", "000001"));
  // Without the pause, a push between two of the reads below could make the recorder and the
  // library's counters disagree.
  Pause();
  const std::set<std::string> expected = {"600000.USHA", m_other + ".USHA", "000001.USZA"};
  EXPECT_EQ(expected, Recorder().Instruments());
  EXPECT_EQ(0u, Recorder().Threads().count(std::this_thread::get_id()));
  EXPECT_EQ(0, Recorder().BadCalls());
  EXPECT_LE(Recorder().MaxBatch(), 100);
  EXPECT_EQ(3, Stats().subscribed);
  for (const PushedRecord& record : Recorder().Records()) {
    const unsigned char* bytes = record.bytes.data();
    EXPECT_GT(tds::ReadDouble(bytes, p::kDouble10), 0.0);
    EXPECT_GT(tds::ReadInt32(bytes, p::kInt1), 0);
    // One side may be empty, but a record with no price on either side is an error.
    EXPECT_TRUE(tds::ReadDouble(bytes, p::kSide1Prices) > 0.0 ||
                tds::ReadDouble(bytes, p::kSide2Prices) > 0.0);
  }
  const TdsSimCounters counters = Stats();
  // Holds because the records have not been cleared since the fixture's reset.
  EXPECT_EQ(counters.records_pushed, static_cast<int64_t>(Recorder().RecordCount()));
  EXPECT_EQ(counters.pushes, Recorder().Pushes());
}

TEST_F(SimPushTest, UnsubscribeStopsOnlyTheListedInstruments) {
  ASSERT_EQ(0, Subscribe("USHA", ("(600000," + m_other + ")").c_str()));
  ASSERT_TRUE(Received("USHA", "600000"));
  ASSERT_EQ(0, Unsubscribe("USHA", "(600000)"));
  // Records of 600000 already on their way may still arrive around the unsubscribe. Pausing lets
  // them finish and clearing discards them, so whatever follows was pushed under the new
  // subscription.
  Pause();
  Recorder().ClearRecords();
  Resume();
  // Ten records of the other code give the removed one ample time to appear by mistake.
  ASSERT_TRUE(Received("USHA", m_other, 10));
  EXPECT_EQ(0u, Recorder().CountOf("USHA", "600000"));
  EXPECT_EQ(1, State(m_instance).subscribed);
}

// Both modes matter together: 2 with 3 adds like 6 with 3, yet 2 with 4 removes nothing where 6
// with 4 does. Pairs that change nothing still return 0.
TEST_F(SimPushTest, ModesAddRemoveOrChangeNothing) {
  const struct {
    int32_t mode1;
    int32_t mode2;
    int32_t subscribed_after;  // starting from {600000}
  } cases[] = {
      {6, 3, 2}, {2, 3, 2}, {6, 4, 0}, {2, 4, 1}, {6, 5, 1}, {1, 3, 1}, {0, 0, 1}, {-6, -3, 1},
  };
  for (const auto& c : cases) {
    // These two calls restore the starting set {600000} for each case. The tested call then names
    // both codes, so adding gives 2, removing gives 0 and no effect leaves 1.
    ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
    ASSERT_EQ(0, Unsubscribe("USHA", ("(" + m_other + ")").c_str()));
    EXPECT_EQ(0, TdsSubScribe(m_instance, c.mode1, c.mode2, "USHA",
                              ("(600000," + m_other + ")").c_str()));
    EXPECT_EQ(c.subscribed_after, State(m_instance).subscribed) << c.mode1 << "," << c.mode2;
    ASSERT_EQ(0, Unsubscribe("USHA", ("(600000," + m_other + ")").c_str()));
  }
}

TEST_F(SimPushTest, SubscribeSkipsUnknownCodesAndNeedsALogin) {
  // In turn an unknown code, a code of another market, one that is too short, and one with a
  // leading space: codes must match exactly. Skipping all of them is still a success.
  EXPECT_EQ(0, Subscribe("USHA", "(999999,000001,60000, 600000)"));
  EXPECT_EQ(0, Subscribe("USHI", "(600000)"));
  EXPECT_EQ(0, State(m_instance).subscribed);
  EXPECT_EQ(-1, TdsSubScribe(m_instance, 6, 3, nullptr, "(600000)"));
  EXPECT_EQ(-1, TdsSubScribe(m_instance, 6, 3, "USHA", nullptr));
  // Unlike unknown codes, null texts, an unknown handle and an instance without a login are
  // errors.
  EXPECT_EQ(-1, TdsSubScribe(m_instance + 1000, 6, 3, "USHA", "(600000)"));

  const VendorInitRecord init = MakeInit();
  const TdsHandle logged_out = TdsCreateInstance(&init);
  EXPECT_EQ(-1, TdsSubScribe(logged_out, 6, 3, "USHA", "(600000)"));
  EXPECT_EQ(0, State(logged_out).subscribed);
}

TEST_F(SimPushTest, RateZeroAndPauseStopPushes) {
  ASSERT_EQ(0, TdsSimControl("rate 0"));
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0u, Recorder().RecordCount());
  ASSERT_EQ(0, TdsSimControl("rate 2000"));
  ASSERT_TRUE(Received("USHA", "600000"));
  Pause();
  // Cleared after the pause, so that no late push can add to the count expected to stay at 0.
  Recorder().ClearRecords();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0u, Recorder().RecordCount());
  Resume();
  ASSERT_TRUE(Received("USHA", "600000"));
}

TEST_F(SimPushTest, BatchesHoldAtMostAHundredRecords) {
  ASSERT_EQ(0, TdsSimControl("rate 100000"));
  const std::vector<std::string> codes = CodesOf(m_instance, "USZA");
  std::string list = "(";
  for (size_t i = 0; i < 500; ++i) list += (i ? "," : "") + codes[i];
  ASSERT_EQ(0, Subscribe("USZA", (list + ")").c_str()));
  // Waiting for exactly 100 means that a larger batch seen first would make the wait fail.
  ASSERT_TRUE(WaitFor([] { return Recorder().MaxBatch() == 100; }));
  Pause();
  // Checked again, since a larger batch could have come between the wait and the pause.
  EXPECT_EQ(100, Recorder().MaxBatch());
  EXPECT_EQ(0, Recorder().BadCalls());
}

TEST_F(SimPushTest, LastPushedIsTheLastRecordDelivered) {
  unsigned char record[p::kSize];
  EXPECT_EQ(0, TdsSimLastPushed("USHA", "600000", record));
  ASSERT_EQ(0, Subscribe("USHA", ("(600000," + m_other + ")").c_str()));
  ASSERT_TRUE(Received("USHA", "600000"));
  ASSERT_TRUE(Received("USHA", m_other));
  // Freezes the last record on both sides; otherwise the library could push a newer one between
  // the two reads.
  Pause();
  for (const std::string& code : {std::string("600000"), m_other}) {
    // A copy that stays alive for this pass of the loop, because `last` points into it.
    const std::vector<PushedRecord> records = Recorder().Records();
    const PushedRecord* last = nullptr;
    for (const PushedRecord& r : records) {
      // Records are kept in order of arrival, so the final match is the newest.
      if (r.code == code) last = &r;
    }
    ASSERT_NE(nullptr, last);
    ASSERT_EQ(1, TdsSimLastPushed("USHA", code.c_str(), record));
    EXPECT_EQ(0, std::memcmp(record, last->bytes.data(), p::kSize)) << code;
  }
  EXPECT_EQ(0, TdsSimLastPushed("USHA", "999999", record));
  EXPECT_EQ(0, TdsSimLastPushed("USZA", "600000", record));
  EXPECT_EQ(0, TdsSimLastPushed(nullptr, "600000", record));
  EXPECT_EQ(0, TdsSimLastPushed("USHA", "600000", nullptr));
}

// The plug-in holds its own lock while it calls TdsSubScribe, and its push callback takes
// that lock: the library must hold none of its own while it calls back.
TEST_F(SimPushTest, NoDeadlockWithACallerLockTakenInThePushCallback) {
  static std::mutex* const caller_lock = new std::mutex();
  std::atomic<int> reentrant_failures{0};
  const TdsHandle instance = m_instance;
  // The test thread takes the caller's lock and then enters the library; this callback takes the
  // same lock while the library is calling it. If the library held a lock of its own here, each
  // thread could wait for the other. Calling back into the library from here checks the same rule
  // from the inside.
  Recorder().SetOnPush([&reentrant_failures, instance] {
    std::lock_guard<std::mutex> hold(*caller_lock);
    TdsSimCounters counters{};
    if (TdsSimStats(&counters) != 0) ++reentrant_failures;
    if (TdsSubScribe(instance, 6, 3, "USZA", "(000001)") != 0) ++reentrant_failures;
  });
  ASSERT_EQ(0, TdsSimControl("rate 20000"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    std::lock_guard<std::mutex> hold(*caller_lock);
    ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
    ASSERT_EQ(0, Unsubscribe("USHA", ("(" + m_other + ")").c_str()));
    int32_t count = 0;
    EXPECT_EQ(0, TdsFreeMem(TdsGetTickStock(m_instance, "USHA", "(600000)", &count)));
  }
  // The test itself never subscribes this code, so its records prove that the subscription made in
  // the callback took effect.
  EXPECT_TRUE(Received("USZA", "000001"));
  // The action refers to a local counter, so callbacks must have ended before it is removed and
  // the test returns.
  Pause();
  Recorder().SetOnPush(nullptr);
  EXPECT_EQ(0, reentrant_failures.load());
}

// Pushes are still running when the program ends: it must exit cleanly.
TEST(SimExitTest, ProcessExitsWhilePushing) {
  // Does by hand what the fixture's SetUp would do, but with nothing to undo it afterwards.
  ClearSimEnv();
  ASSERT_EQ(0, TdsSimControl("reset"));
  const VendorInitRecord init = MakeInit();
  const TdsHandle instance = TdsCreateInstance(&init);
  Recorder().Clear();
  Recorder().SetInstance(instance);
  ASSERT_EQ(0, TdsRegisterAddr(instance, "USZ", "192.0.2.10", 8603));
  ASSERT_EQ(0, LoginStatus(instance, kAccount, kPassword));
  ASSERT_EQ(0, TdsSubScribe(instance, 6, 3, "USZA", "(000001)"));
  ASSERT_EQ(0, TdsSimControl("burst 10 60000"));
  EXPECT_TRUE(WaitFor([] { return Recorder().CountOf("USZA", "000001") > 0; }));
}

}  // namespace
}  // namespace simtest
