// Pushed quotes: records update the cached rows and reach each subscriber through the
// response thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/quotes/row_checks.h"
#include "tests/support/plugin_harness.h"

namespace {

using testsupport::FakeVendor;
using testsupport::MakePushValues;
using testsupport::MakeSnapshotValues;
using testsupport::PushValues;
using testsupport::RecordingHost;
using testsupport::SnapshotValues;

// Generous: a flush is due 300 ms after a post, under Wine on a loaded machine too.
constexpr int kDeliveryMs = 5000;

class PushTest : public testsupport::LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    std::vector<unsigned char> sh, sz;
    for (const char* code : {"600000", "600519"}) {
      snapshots[code] = MakeSnapshotValues("USHA", code, 1);
      testsupport::AppendSnapshot(sh, snapshots[code]);
    }
    snapshots["000001"] = MakeSnapshotValues("USZA", "000001", 2);
    testsupport::AppendSnapshot(sz, snapshots["000001"]);
    vendor.SetSnapshot("USHA", sh, 2);
    vendor.SetSnapshot("USZA", sz, 1);
    Send(zididirera::kReqTickSnapshot, "600000:17,600519:17,000001:33", "client-a");
    RecordingHost::Get().Clear();
  }
  static std::vector<unsigned char> Records(const std::vector<PushValues>& values) {
    std::vector<unsigned char> records;
    for (const auto& v : values) testsupport::AppendPush(records, v);
    return records;
  }
  // Waits for pushed quotes matching (topic, to) and returns the latest.
  static bool WaitForQuote(const std::string& topic, const std::string& to, int int1,
                           CUIData* found = nullptr) {
    return RecordingHost::Get().WaitFor(
        [&](const std::vector<CUIData>& responses) {
          for (auto it = responses.rbegin(); it != responses.rend(); ++it) {
            CDataTable table;
            if (it->GetDataString("Topic") == topic && it->GetDataString("To") == to &&
                it->GetDataShared("Table", table) &&
                table.GetItemLong(0, table.FindColumn("1")) == int1) {
              if (found) *found = *it;
              return true;
            }
          }
          return false;
        },
        kDeliveryMs);
  }
  FakeVendor& vendor = FakeVendor::Get();
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  std::map<std::string, SnapshotValues> snapshots;
};

TEST_F(PushTest, EachSubscriberReceivesItsOwnQuoteWithSnapshotFieldsKept) {
  Send(zididirera::kReqSubscribe, "600000:17", "client-a");
  Send(zididirera::kReqSubscribe, "600000:17", "client-b");
  PushValues pushed = MakePushValues("USHA", "600000", 3);
  vendor.Push(Records({pushed}), 1);
  for (const char* client : {"client-a", "client-b"}) {
    CUIData quote;
    ASSERT_TRUE(WaitForQuote("600000:17", client, pushed.int1, &quote)) << client;
    EXPECT_EQ(quote.GetDataLong("DATATYPE"), zididirera::kDataPushedQuote);
    EXPECT_EQ(quote.GetDataLong("REQTYPE"), 1);
    EXPECT_TRUE(quote.GetDataBool("IsLast"));
    EXPECT_FALSE(quote.HasKey("Request"));
    EXPECT_EQ(quote.GetDataString("UUID"), "");
    EXPECT_EQ(quote.GetDataString("SrcServer"), "ZiDidirera");
    CDataTable table;
    ASSERT_TRUE(quote.GetDataShared("Table", table));
    testsupport::ExpectPushedRow(table, snapshots["600000"], pushed, "17");
  }
}

TEST_F(PushTest, RecordsOfOnePushEachReachTheirOwnTopic) {
  Send(zididirera::kReqSubscribe, "600000:17,600519:17,000001:33", "client-a");
  std::vector<PushValues> values = {MakePushValues("USHA", "999999", 4),  // not cached
                                    MakePushValues("USHA", "600519", 5),
                                    MakePushValues("USZA", "000001", 6),
                                    MakePushValues("USHA", "600000", 7)};
  vendor.Push(Records(values), 4);
  EXPECT_TRUE(WaitForQuote("600519:17", "client-a", 5005));
  EXPECT_TRUE(WaitForQuote("000001:33", "client-a", 5006));
  EXPECT_TRUE(WaitForQuote("600000:17", "client-a", 5007));
  auto cache = CZiDidiReraAccess::Cache(plugin);
  EXPECT_EQ(cache.count("999999.USHA"), 0u);
  testsupport::ExpectPushedRow(cache.at("000001.USZA"), snapshots["000001"], values[2], "33");
}

TEST_F(PushTest, UnsubscribedClientStopsReceivingTheOtherGoesOn) {
  Send(zididirera::kReqSubscribe, "600000:17", "client-a");
  Send(zididirera::kReqSubscribe, "600000:17", "client-b");
  vendor.Push(Records({MakePushValues("USHA", "600000", 1)}), 1);
  ASSERT_TRUE(WaitForQuote("600000:17", "client-a", 5001));
  Send(zididirera::kReqUnsubscribe, "600000:17", "client-a");
  vendor.Push(Records({MakePushValues("USHA", "600000", 2)}), 1);
  ASSERT_TRUE(WaitForQuote("600000:17", "client-b", 5002));
  // Once client-b has its newer quote, the idle re-sends that follow carry nothing
  // more for client-a.
  RecordingHost::Get().Clear();
  ASSERT_TRUE(WaitForQuote("600000:17", "client-b", 5002));
  for (const CUIData& r : RecordingHost::Get().Responses()) {
    EXPECT_NE(r.GetDataString("To"), "client-a");
  }
}

// With several subscribers each push names them all at once: who left or joined since
// the last push must be followed by the next one.
TEST_F(PushTest, SubscribersLeavingAndJoiningAmongManyAreFollowed) {
  for (const char* client : {"client-a", "client-b", "client-c"})
    Send(zididirera::kReqSubscribe, "600000:17", client);
  vendor.Push(Records({MakePushValues("USHA", "600000", 1)}), 1);
  for (const char* client : {"client-a", "client-b", "client-c"}) {
    ASSERT_TRUE(WaitForQuote("600000:17", client, 5001)) << client;
  }
  Send(zididirera::kReqUnsubscribe, "600000:17", "client-b");
  vendor.Push(Records({MakePushValues("USHA", "600000", 2)}), 1);
  for (const char* client : {"client-a", "client-c"}) {
    ASSERT_TRUE(WaitForQuote("600000:17", client, 5002)) << client;
  }
  Send(zididirera::kReqSubscribe, "600000:17", "client-d");
  vendor.Push(Records({MakePushValues("USHA", "600000", 3)}), 1);
  for (const char* client : {"client-a", "client-c", "client-d"}) {
    ASSERT_TRUE(WaitForQuote("600000:17", client, 5003)) << client;
  }
  // client-b left before the second push: nothing of it or later reaches it.
  for (const CUIData& r : RecordingHost::Get().Responses()) {
    CDataTable table;
    if (r.GetDataString("To") != "client-b" || !r.GetDataShared("Table", table)) continue;
    EXPECT_EQ(table.GetItemLong(0, table.FindColumn("1")), 5001);
  }
}

TEST_F(PushTest, CachedButUnsubscribedRowsAreUpdatedSilently) {
  PushValues pushed = MakePushValues("USHA", "600000", 8);
  vendor.Push(Records({pushed}), 1);
  // Read without waiting: the row has to be up to date when Push returns, whether or not anyone
  // subscribes.
  testsupport::ExpectPushedRow(CZiDidiReraAccess::Cache(plugin).at("600000.USHA"),
                               snapshots["600000"], pushed, "17");
  EXPECT_TRUE(RecordingHost::Get().Responses().empty());
}

TEST_F(PushTest, EmptyOrMissingPushesChangeNothing) {
  Send(zididirera::kReqSubscribe, "600000:17", "client-a");
  auto records = Records({MakePushValues("USHA", "600000", 9)});
  const auto before = CZiDidiReraAccess::Cache(plugin).at("600000.USHA").ToJson();
  EXPECT_EQ(vendor.Push(records, 0), 0);
  EXPECT_EQ(vendor.Push(records, -5), 0);
  EXPECT_EQ(vendor.PushRaw(nullptr, 3), 0);
  EXPECT_EQ(CZiDidiReraAccess::Cache(plugin).at("600000.USHA").ToJson(), before);
}

}  // namespace

namespace {

// A client that subscribes after the last push (a halt, a client that reconnects) gets
// the stored quote at the next flush, as the clients before it do.
TEST_F(PushTest, ALateSubscriberGetsTheStoredQuote) {
  Send(zididirera::kReqSubscribe, "600000:17", "client-a");
  PushValues pushed = MakePushValues("USHA", "600000", 3);
  vendor.Push(Records({pushed}), 1);
  ASSERT_TRUE(WaitForQuote("600000:17", "client-a", pushed.int1));
  Send(zididirera::kReqSubscribe, "600000:17", "client-b");
  EXPECT_TRUE(WaitForQuote("600000:17", "client-b", pushed.int1));
}

// With [delivery] feed_state = yes, each subscribed client is told when the feed goes
// quiet and when it moves again; without it, no such message comes.
class FeedStateTest : public testsupport::PluginTest {
 protected:
  explicit FeedStateTest(bool on)
      : PluginTest(testsupport::ValidSettingsText() +
                   (on ? "[delivery]\nfeed_state = yes\nquiet_after_ms = 200\n" : "")) {}
  // Subscribes client-a to an instrument with a row, pushes once, has the vendor report
  // a new connection, waits `ms` and pushes again; returns the feed states received, in
  // order.
  std::vector<std::string> QuietThenLive(int ms) {
    CUIData login = testsupport::LoginMessage();
    EXPECT_EQ(plugin.OnHostMessage("src", login), 0);
    std::vector<unsigned char> records;
    testsupport::AppendSnapshot(records, MakeSnapshotValues("USHA", "600000", 1));
    vendor.SetSnapshot("USHA", records, 1);
    Send(zididirera::kReqTickSnapshot, "600000:17", "client-a");
    Send(zididirera::kReqSubscribe, "600000:17", "client-a");
    std::vector<unsigned char> push;
    testsupport::AppendPush(push, MakePushValues("USHA", "600000", 2));
    vendor.Push(push, 1);
    vendor.Reconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    vendor.Push(push, 1);
    RecordingHost::Get().WaitFor(
        [](const std::vector<CUIData>& responses) {
          for (const CUIData& r : responses) {
            if (r.GetDataString("FeedState") == zididirera::kFeedLive) return true;
          }
          return false;
        },
        3000);
    std::vector<std::string> states;
    for (const CUIData& r : RecordingHost::Get().Responses()) {
      if (r.GetDataLong("DATATYPE") != zididirera::kDataFeedState) continue;
      EXPECT_EQ(r.GetDataString("To"), "client-a");
      states.push_back(r.GetDataString("FeedState"));
    }
    return states;
  }
};

class FeedStateOnTest : public FeedStateTest {
 protected:
  FeedStateOnTest() : FeedStateTest(true) {}
};
class FeedStateOffTest : public FeedStateTest {
 protected:
  FeedStateOffTest() : FeedStateTest(false) {}
};

TEST_F(FeedStateOnTest, TellsTheClientsWhenTheFeedGoesQuietAndComesBack) {
  EXPECT_EQ(QuietThenLive(1500),
            (std::vector<std::string>{zididirera::kFeedReconnecting, zididirera::kFeedQuiet,
                                      zididirera::kFeedLive}));
}

TEST_F(FeedStateOffTest, SendsNoFeedStateUnlessAskedTo) {
  EXPECT_EQ(QuietThenLive(1500), std::vector<std::string>{});
}

}  // namespace
