// Tick snapshot requests: vendor records to quote tables, answered at once.
#include <gtest/gtest.h>

#include "tests/quotes/row_checks.h"
#include "tests/support/plugin_harness.h"

namespace {

using testsupport::AppendSnapshot;
using testsupport::FakeVendor;
using testsupport::MakeSnapshotValues;
using testsupport::RecordingHost;
using testsupport::SnapshotValues;

// Drives the plugin's tick snapshot path from host message to host response, with a fake vendor
// supplying the records and a recording host collecting the answers. A test loads the vendor with
// Answer, sends codes through Request and compares the returned tables, the row cache and the
// vendor's call and release counts. Responses are read straight after OnHostMessage returns, with
// no wait, so the plugin must answer before it returns. Vendor, host and plugin are shared
// instances, so the vendor's answer must be set before the request that is to see it.
class SnapshotTest : public testsupport::LoggedInTest {
 protected:
  // The count given to the vendor equals the records packed here. Tests that need a count and a
  // buffer that disagree call SetSnapshot themselves.
  void Answer(const std::string& market, const std::vector<SnapshotValues>& values) {
    std::vector<unsigned char> records;
    for (const auto& v : values) AppendSnapshot(records, v);
    vendor.SetSnapshot(market, records, static_cast<int32_t>(values.size()));
  }
  std::vector<CUIData> Request(const std::string& codes, const std::string& from = "client-1",
                               const std::string& id = "req-9") {
    // Clearing first means the returned list holds the answers to this request alone, also when a
    // test calls Request several times.
    RecordingHost::Get().Clear();
    CUIData message = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, codes, from, id);
    plugin.OnHostMessage("src", message);
    return RecordingHost::Get().Responses();
  }
  static CDataTable TableOf(const CUIData& response) {
    CDataTable table;
    // A missing table is a non-fatal failure: the test goes on with an empty table, so later row
    // checks fail too instead of reading a null.
    EXPECT_TRUE(response.GetDataShared("Table", table));
    return table;
  }
  FakeVendor& vendor = FakeVendor::Get();
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
};

TEST_F(SnapshotTest, TwoMarketsGiveTwoResponsesInMarketOrder) {
  SnapshotValues sh = MakeSnapshotValues("USHA", "600000", 1);
  SnapshotValues sz = MakeSnapshotValues("USZA", "000001", 2);
  Answer("USHA", {sh});
  Answer("USZA", {sz});
  // The codes are asked with market 33 first, yet the USHA call and response come first below: the
  // order follows the market, not the request.
  auto responses = Request("000001:33,600000:17");
  auto calls = vendor.CallsOf(tds::kGetTickStock);
  ASSERT_EQ(calls.size(), 2u);
  // Each market gets its own vendor call, with its codes in parentheses and without the ":17"
  // suffix of the request.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"7", "USHA", "(600000)", "0"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"7", "USZA", "(000001)", "0"}));
  ASSERT_EQ(responses.size(), 2u);
  for (const CUIData& r : responses) {
    EXPECT_EQ(r.GetDataLong("DATATYPE"), zididirera::kDataTickSnapshot);
    EXPECT_EQ(r.GetDataLong("REQTYPE"), zididirera::kReqTickSnapshot);
    EXPECT_TRUE(r.GetDataBool("IsLast"));
    EXPECT_EQ(r.GetDataString("UUID"), "req-9");
    EXPECT_EQ(r.GetDataString("To"), "client-1");
    EXPECT_EQ(r.GetDataString("SrcServer"), "ZiDidirera");
    EXPECT_EQ(r.GetDataString("thread_name"), "frametunnel_thread_respnse");
    EXPECT_FALSE(r.HasKey("Topic"));
    CUIData request, mapData;
    ASSERT_TRUE(r.GetDataShared("Request", request));
    EXPECT_EQ(request.GetDataString("id"), "req-9");
    EXPECT_EQ(request.GetDataString("msg_type"), zididirera::kMsgDatafeed);
    EXPECT_TRUE(r.GetDataShared("MapData", mapData));
    EXPECT_EQ(mapData.GetCount(), 0u);
  }
  // The last argument is the market number as text: 17 goes with USHA and 33 with USZA, matching
  // the suffixes in the request.
  testsupport::ExpectSnapshotRow(TableOf(responses[0]), 0, sh, "17");
  testsupport::ExpectSnapshotRow(TableOf(responses[1]), 0, sz, "33");
  EXPECT_EQ(vendor.FreedCount(), 1 + 2);  // login result, two answers
}

TEST_F(SnapshotTest, RowsFollowTheVendorsOrderAndEachIsCached) {
  // The vendor's order, 600519, 600000, 600036, differs from the order requested below, so rows
  // sorted by code or by request would fail the comparison.
  std::vector<SnapshotValues> values = {MakeSnapshotValues("USHA", "600519", 1),
                                        MakeSnapshotValues("USHA", "600000", 2),
                                        MakeSnapshotValues("USHA", "600036", 3)};
  Answer("USHA", values);
  auto responses = Request("600000:17,600036:17,600519:17");
  ASSERT_EQ(responses.size(), 1u);
  CDataTable table = TableOf(responses[0]);
  ASSERT_EQ(table.GetRowCount(), 3);
  for (std::size_t i = 0; i < 3; ++i) {
    testsupport::ExpectSnapshotRow(table, static_cast<int>(i), values[i], "17");
  }
  auto cache = CZiDidiReraAccess::Cache(plugin);
  ASSERT_EQ(cache.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The cache key is the code, a dot and the market, as in "600519.USHA". Each entry is a table
    // of its own with one row, so the row index is 0 whatever place the record had in the answer.
    const CDataTable& row = cache.at(values[i].code + ".USHA");
    EXPECT_EQ(row.GetRowCount(), 1);
    testsupport::ExpectSnapshotRow(row, 0, values[i], "17");
  }
}

TEST_F(SnapshotTest, EmptyAnswersSendNothingAndAreStillReleased) {
  vendor.SetSnapshot("USHA", {}, 0);
  EXPECT_TRUE(Request("600000:17").empty());
  // One release for the login result and one for this empty answer: an answer without records
  // still has to go back to the vendor.
  EXPECT_EQ(vendor.FreedCount(), 2);
  // A negative count must be treated like zero, not turned into a huge unsigned size.
  vendor.SetSnapshot("USHA", {}, -3);
  EXPECT_TRUE(Request("600000:17").empty());
  vendor.SetSnapshotNullWithCount("USHA", 2);  // a null address is an empty answer
  EXPECT_TRUE(Request("600000:17").empty());
  EXPECT_TRUE(CZiDidiReraAccess::Cache(plugin).empty());
}

TEST_F(SnapshotTest, SecondSnapshotReplacesTheCachedRow) {
  Answer("USHA", {MakeSnapshotValues("USHA", "600000", 1)});
  Request("600000:17");
  SnapshotValues newer = MakeSnapshotValues("USHA", "600000", 7);
  Answer("USHA", {newer});
  Request("600000:17");
  // Both snapshots share the key "600000.USHA". Row 0 must hold the newer values, so the second
  // request overwrites the entry instead of appending to it or keeping the first.
  testsupport::ExpectSnapshotRow(CZiDidiReraAccess::Cache(plugin).at("600000.USHA"), 0, newer,
                                 "17");
}

TEST_F(SnapshotTest, UnknownMarketAndMissingKeysGiveEmptyTexts) {
  // The record names market XXXX although it arrives in the answer for USHA, which lets the test
  // tell the record's own market from the one asked.
  SnapshotValues odd = MakeSnapshotValues("XXXX", "600000", 1);
  Answer("USHA", {odd});
  CUIData message = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "");
  // Removing the keys differs from sending them empty: the plugin has to cope with a lookup that
  // finds nothing.
  message.RemoveData("From");
  message.RemoveData("id");
  RecordingHost::Get().Clear();
  plugin.OnHostMessage("src", message);
  auto responses = RecordingHost::Get().Responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].GetDataString("To"), "");
  EXPECT_EQ(responses[0].GetDataString("UUID"), "");
  // No market number is known for XXXX, so that column is empty text and the row is otherwise
  // complete.
  testsupport::ExpectSnapshotRow(TableOf(responses[0]), 0, odd, "");
  // The key takes the market from the record, and the entry is kept because its code, 600000, was
  // asked.
  EXPECT_EQ(CZiDidiReraAccess::Cache(plugin).count("600000.XXXX"), 1u);
}

// Texts fill their whole field when the vendor leaves no NUL; they are never read past it.
// The record answers a code that was not asked for: it is in the answer, not in the cache.
TEST_F(SnapshotTest, TextsWithoutNulStopAtTheirField) {
  std::vector<unsigned char> records;
  AppendSnapshot(records, MakeSnapshotValues("USHA", "x", 1));
  // The 65 bytes are 5 of market, 16 of code and 44 of text, which is why the checks below expect
  // 16 and 44 letters and a market of five.
  std::fill(records.begin(), records.begin() + 65, 'A');  // market, code, text: no NUL
  vendor.SetSnapshot("USHA", records, 1);
  auto responses = Request("600000:17");
  ASSERT_EQ(responses.size(), 1u);
  CDataTable table = TableOf(responses[0]);
  EXPECT_EQ(table.GetItemText(0, 0), std::string(16, 'A'));
  EXPECT_EQ(table.GetItemText(0, 1), std::string(44, 'A'));
  EXPECT_EQ(CZiDidiReraAccess::Cache(plugin).count(std::string(16, 'A') + ".AAAAA"), 0u);
}

TEST_F(SnapshotTest, LoggedOutRequestLogsInAndResubscribesFirst) {
  CUIData subscribe = testsupport::DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1");
  plugin.OnHostMessage("src", subscribe);
  // The failing status must be set before Reconnect, otherwise the plugin would log in again at
  // once and the request would find it logged in.
  vendor.SetLoginStatus(-1);
  vendor.Reconnect();  // logs out
  ASSERT_FALSE(plugin.GetLoginState());
  vendor.SetLoginStatus(0);
  vendor.ClearCalls();
  Request("600000:17");
  auto calls = vendor.Calls();
  std::vector<std::string> order;
  for (auto& call : calls) {
    // Address registration and releases are left out so that the list shows only the order that
    // matters: login, subscribe, snapshot.
    if (call.function != tds::kRegisterAddr && call.function != tds::kFreeMem) {
      // Calls with more than two arguments also show their second one, which gives "TdsLogin:acct"
      // and "TdsGetTickStock:USHA".
      order.push_back(call.function + (call.args.size() > 2 ? ":" + call.args[1] : ""));
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"TdsLogin:acct", "TdsSubScribe:2", "TdsGetTickStock:USHA"}));
  // A failed login still makes the snapshot calls.
  vendor.SetLoginStatus(-1);
  vendor.Reconnect();
  vendor.ClearCalls();
  Request("600000:17");
  EXPECT_EQ(vendor.CallsOf(tds::kGetTickStock).size(), 1u);
  // Subscriptions are restored only after a login that succeeded, so none is tried here.
  EXPECT_TRUE(vendor.CallsOf(tds::kSubScribe).empty());
}

TEST_F(SnapshotTest, MissingTdsGetTickStockSkipsEveryMarket) {
  // With the vendor function absent, both markets pass without a response and without a crash.
  vendor.Remove(tds::kGetTickStock);
  EXPECT_TRUE(Request("600000:17,000001:33").empty());
}

// A host callback that throws on the first answer: the vendor's records of that market
// still go back through TdsFreeMem, and the other market is still asked.
TEST_F(SnapshotTest, HostThatThrowsStillGetsEveryAnswerReleased) {
  Answer("USHA", {MakeSnapshotValues("USHA", "600000", 1)});
  Answer("USZA", {MakeSnapshotValues("USZA", "000001", 2)});
  PluginMessageProc proc = nullptr;
  // The callback throws an int, so a handler for std::exception alone would not stop it. The call
  // through proc must still return 0.
  create_plugin(
      "test-host", [](const char*, CUIData*) -> int { throw 1; }, &proc, nullptr);
  // Counting from here keeps earlier releases, such as that of the login result, out of the
  // difference.
  const int freedBefore = vendor.FreedCount();
  CUIData message =
      testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17,000001:33", "c1");
  EXPECT_EQ(proc("src", &message), 0);
  EXPECT_EQ(vendor.CallsOf(tds::kGetTickStock).size(), 2u);
  EXPECT_EQ(vendor.FreedCount() - freedBefore, 2);
}

}  // namespace

namespace {

// The vendor answers one record per code asked: a count beyond that is not trusted, and
// what the answer holds of codes nobody asked for goes to the host but is not kept. A
// repeated code is asked, and answered, once per time.
TEST_F(SnapshotTest, NoMoreRecordsAreReadThanCodesAskedAndOnlyAskedOnesAreKept) {
  const struct {
    const char* codes;
    std::vector<const char*> answered;  // the vendor's records, in order
    int32_t count;                      // the count it gives
    // The smaller of the vendor's count and the number of codes asked: a count of 1000000 for one
    // code gives 1 row, and the same code asked twice gives 2.
    int rows;
  } cases[] = {
      {"600000:17", {"600000"}, 2, 1},                      // one more than it holds
      {"600000:17", {"600000"}, 1000000, 1},                // far more
      {"600000:17,600001:17", {"600000", "999999"}, 2, 2},  // one not asked
      {"600000:17,600000:17", {"600000", "600000"}, 2, 2},  // a code asked twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    std::vector<unsigned char> records;
    for (const char* code : c.answered) {
      AppendSnapshot(records, MakeSnapshotValues("USHA", code, 1));
    }
    // The count is passed apart from the buffer, so in the first two cases it claims more records
    // than the buffer holds.
    vendor.SetSnapshot("USHA", records, c.count);
    auto responses = Request(c.codes);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(TableOf(responses[0]).GetRowCount(), c.rows);
    const auto cache = CZiDidiReraAccess::Cache(plugin);
    EXPECT_EQ(cache.count("600000.USHA"), 1u);
    EXPECT_EQ(cache.count("999999.USHA"), 0u);
  }
}

}  // namespace
