// Request intake: code texts resolved to markets, and the requests refused before any
// handler runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/plugin_harness.h"

namespace {

using testsupport::DatafeedMessage;
using testsupport::FakeVendor;

// Code lists in which "600000" (X) belongs to USHA only, "999999" (Y) to none, and
// "000001" to both USHA and USZA.
class IntakeTest : public testsupport::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    vendor.SetCodeList("USHA", "(600000,600519,000001)");
    vendor.SetCodeList("USZA", "(000001,000002)");
  }
  static std::string Render(const CodeMarketMap& map) {
    std::string text;
    for (const auto& [market, list] : map) text += market + "->" + list + ";";
    return text;
  }
};

TEST_F(IntakeTest, CodeTextsResolveToBracketedListsPerMarket) {
  LogIn();
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"600000,999999:18", "USHA->(600000);USHB->(999999);"},
      {"600000,,600000,", "USHA->(600000,600000);"},
      {",,,600000", "USHA->(600000);"},
      {"600000:17,600000", "USHA->(600000,600000);"},
      {"600000:99", ""},
      {"600000:", ""},
      {"999999", ""},
      {"600000:17:5", ""},
      {":17,600519", "USHA->(600519);"},  // no code: left out, the rest goes on
      {"60(0000:17,600000):17", ""},      // a separator inside: never another code
      {"(600000,600000)", ""},
      {"600519:17,6005:1)7", "USHA->(600519);"},
      {" 600000", ""},                  // the blank belongs to the token
      {"6005", "USHA->(6005);"},        // part of a longer listed code
      {"000001", "USZA->(000001);"},    // in both lists: the later market wins
      {"0,6", "USHA->(6);USZA->(0);"},  // split first, then searched one by one
      {"000001:16,600000:32", "USHI->(000001);USZI->(600000);"},
      {"000002,600519,600000:33", "USHA->(600519);USZA->(000002,600000);"},
      {"600000:23", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(CZiDidiReraAccess::BuildCodeMarketMap(plugin, c.text)), c.expected)
        << '"' << c.text << '"';
  }
}

// A NUL inside a token would reach the vendor as the end of its code list.
TEST_F(IntakeTest, TokensWithNulAreDropped) {
  LogIn();
  EXPECT_EQ(Render(CZiDidiReraAccess::BuildCodeMarketMap(plugin,
                                                         std::string("600000\0:17,600519:17", 20))),
            "USHA->(600519);");
  EXPECT_EQ(Render(CZiDidiReraAccess::BuildCodeMarketMap(plugin, std::string("600000:17\0", 10))),
            "");
  EXPECT_EQ(Render(CZiDidiReraAccess::BuildCodeMarketMap(plugin, std::string("\0", 1))), "");
}

TEST_F(IntakeTest, BareCodesResolveOnlyAfterTheCodeListsAreFetched) {
  EXPECT_EQ(Render(CZiDidiReraAccess::BuildCodeMarketMap(plugin, "600000,600000:17")),
            "USHA->(600000);");
  LogIn();
  EXPECT_EQ(Render(CZiDidiReraAccess::BuildCodeMarketMap(plugin, "600000")), "USHA->(600000);");
}

TEST_F(IntakeTest, ResolveMarketShortensTheColonForm) {
  LogIn();
  std::string code = "600000:17";
  EXPECT_EQ(CZiDidiReraAccess::ResolveMarket(plugin, code), "USHA");
  EXPECT_EQ(code, "600000");
  code = "600000:99";
  EXPECT_EQ(CZiDidiReraAccess::ResolveMarket(plugin, code), "");
  EXPECT_EQ(code, "600000");
}

// The code text comes from "codeID", else "code", else "stock_code".
TEST_F(IntakeTest, CodeTextKeysAreTriedInOrder) {
  LogIn();
  const struct {
    const char *codeID, *code, *stockCode, *expectedList;
  } cases[] = {
      {"600000:17", "600519:17", "000001:17", "(600000)"},
      {"", "600519:17", "000001:17", "(600519)"},
      {nullptr, nullptr, "000001:17", "(000001)"},
      {"", "", "000001:17", "(000001)"},
  };
  for (const auto& c : cases) {
    FakeVendor::Get().ClearCalls();
    CUIData params;
    if (c.codeID) params.SetData("codeID", c.codeID);
    if (c.code) params.SetData("code", c.code);
    if (c.stockCode) params.SetData("stock_code", c.stockCode);
    CUIData message = DatafeedMessage(zididirera::kReqTickSnapshot, "", "c1");
    message.SetData("Params", params);
    EXPECT_EQ(plugin.OnHostMessage("src", message), 0);
    auto calls = FakeVendor::Get().CallsOf(tds::kGetTickStock);
    ASSERT_EQ(calls.size(), 1u) << c.expectedList;
    EXPECT_EQ(calls[0].args[2], c.expectedList);
  }
}

TEST_F(IntakeTest, RequestsWithoutParamsOrCodesAreRefused) {
  LogIn();
  FakeVendor::Get().ClearCalls();
  CUIData noParams = DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1");
  noParams.RemoveData("Params");
  EXPECT_EQ(plugin.OnHostMessage("src", noParams), -1);

  CUIData paramsAsText = DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1");
  paramsAsText.SetData("Params", "codeID=600000:17");
  EXPECT_EQ(plugin.OnHostMessage("src", paramsAsText), -1);

  CUIData emptyCodes = DatafeedMessage(zididirera::kReqTickSnapshot, "", "c1");
  EXPECT_EQ(plugin.OnHostMessage("src", emptyCodes), -1);
  EXPECT_TRUE(FakeVendor::Get().CallsOf(tds::kGetTickStock).empty());
}

TEST_F(IntakeTest, RequestTypesWithoutHandlerAreAcceptedAndIgnored) {
  LogIn();
  FakeVendor::Get().ClearCalls();
  for (long reqType : {0L, 1L, 1065L, 1608L, -1066L}) {
    CUIData message = DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1");
    message.SetData("REQTYPE", reqType);
    EXPECT_EQ(plugin.OnHostMessage("src", message), 0) << reqType;
  }
  CUIData textType = DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1");
  textType.SetData("REQTYPE", "1066");  // a host may send the type as text
  EXPECT_EQ(plugin.OnHostMessage("src", textType), 0);
  EXPECT_EQ(FakeVendor::Get().CallsOf(tds::kGetTickStock).size(), 1u);
}

// A host may deliver its messages on more than one thread: a login on one (which
// fetches the code lists again) while another thread's request resolves bare codes
// against them. Every such request still reaches the vendor under its market.
TEST_F(IntakeTest, BareCodesResolveWhileAnotherHostThreadLogsIn) {
  // A list of a thousand codes, so that each fetch takes a while to index.
  std::string list = "(600519";
  for (int code = 100000; code < 101000; ++code) list += "," + std::to_string(code);
  FakeVendor::Get().SetCodeList("USHA", list + ")");
  PluginMessageProc proc = testsupport::AttachRecordingHost();
  CUIData login = testsupport::LoginMessage();
  proc("src", &login);
  FakeVendor::Get().ClearCalls();
  constexpr int kRequests = 50;
  std::atomic<bool> done{false};
  std::thread loginThread([&] {
    while (!done.load()) {
      CUIData again = testsupport::LoginMessage();
      proc("src", &again);
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    CUIData request = DatafeedMessage(zididirera::kReqTickSnapshot, "600519", "c1");
    proc("src", &request);
  }
  done.store(true);
  loginThread.join();
  int answeredInUsha = 0;
  for (const auto& call : FakeVendor::Get().CallsOf(tds::kGetTickStock)) {
    if (call.args[1] == "USHA" && call.args[2] == "(600519)") ++answeredInUsha;
  }
  EXPECT_EQ(answeredInUsha, kRequests);
}

}  // namespace
