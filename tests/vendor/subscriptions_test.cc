// Subscriptions per instrument and client, and what the vendor is told to push.
#include <gtest/gtest.h>

#include "tests/support/plugin_harness.h"

namespace {

using testsupport::DatafeedMessage;
using testsupport::FakeVendor;
using Args = std::vector<std::string>;

class SubscriptionTest : public testsupport::LoggedInTest {
 protected:
  std::vector<Args> SubscribeCalls() {
    std::vector<Args> args;
    for (auto& call : vendor.CallsOf(tds::kSubScribe)) args.push_back(call.args);
    vendor.ClearCalls();
    return args;
  }
  std::map<std::string, std::set<std::string>> Map() {
    return CZiDidiReraAccess::Subscriptions(plugin);
  }
  FakeVendor& vendor = FakeVendor::Get();
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
};

TEST_F(SubscriptionTest, SubscribeAddsTheClientAndTellsTheVendorOncePerMarket) {
  Send(zididirera::kReqSubscribe, "600000:17,600519:17,000001:33", "A");
  using Set = std::set<std::string>;
  EXPECT_EQ(Map(), (std::map<std::string, Set>{
                       {"000001.USZA", {"A"}}, {"600000.USHA", {"A"}}, {"600519.USHA", {"A"}}}));
  EXPECT_EQ(SubscribeCalls(), (std::vector<Args>{{"7", "6", "3", "USHA", "(600000,600519)"},
                                                 {"7", "6", "3", "USZA", "(000001)"}}));
  // The same request again: the map stays, the calls repeat.
  Send(zididirera::kReqSubscribe, "600000:17,600519:17,000001:33", "A");
  EXPECT_EQ(Map().at("600000.USHA"), Set{"A"});
  EXPECT_EQ(SubscribeCalls().size(), 2u);
  // The list goes out exactly as received, duplicates included.
  Send(zididirera::kReqSubscribe, "600000:17,600000:17", "B");
  EXPECT_EQ(SubscribeCalls(), (std::vector<Args>{{"7", "6", "3", "USHA", "(600000,600000)"}}));
  EXPECT_EQ(Map().at("600000.USHA"), (Set{"A", "B"}));
}

TEST_F(SubscriptionTest, UnsubscribeStopsAnInstrumentOnlyWhenNobodyIsLeft) {
  Send(zididirera::kReqSubscribe, "600000:17", "A");
  Send(zididirera::kReqSubscribe, "600000:17", "B");
  vendor.ClearCalls();
  Send(zididirera::kReqUnsubscribe, "600000:17", "A");
  EXPECT_EQ(Map().at("600000.USHA"), std::set<std::string>{"B"});
  EXPECT_TRUE(SubscribeCalls().empty());
  Send(zididirera::kReqUnsubscribe, "600000:17",
       "C");  // not a subscriber: nothing changes, nothing is sent
  EXPECT_TRUE(SubscribeCalls().empty());
  Send(zididirera::kReqUnsubscribe, "600000:17", "B");
  EXPECT_EQ(SubscribeCalls(), (std::vector<Args>{{"7", "6", "4", "USHA", "(600000)"}}));
  Send(zididirera::kReqUnsubscribe, "600000:17",
       "B");  // again: the set is empty, so the call goes again
  EXPECT_EQ(SubscribeCalls(), (std::vector<Args>{{"7", "6", "4", "USHA", "(600000)"}}));
  EXPECT_TRUE(Map().at("600000.USHA").empty());  // the entry stays
}

TEST_F(SubscriptionTest, UnsubscribingUnknownInstrumentsStopsEachAndAddsNothing) {
  Send(zididirera::kReqUnsubscribe, "600000:17,600519:17", "A");
  EXPECT_EQ(SubscribeCalls(), (std::vector<Args>{{"7", "6", "4", "USHA", "(600000)"},
                                                 {"7", "6", "4", "USHA", "(600519)"}}));
  EXPECT_TRUE(Map().empty());
}

TEST_F(SubscriptionTest, ResubscribeAllSendsEveryKnownInstrumentPerMarket) {
  CZiDidiReraAccess::ResubscribeAll(plugin);
  EXPECT_TRUE(SubscribeCalls().empty());
  Send(zididirera::kReqSubscribe, "600519:17,600000:17,000001:33", "A");
  Send(zididirera::kReqUnsubscribe, "000001:33",
       "A");  // left without subscribers, still resubscribed
  vendor.ClearCalls();
  CZiDidiReraAccess::ResubscribeAll(plugin);
  EXPECT_EQ(SubscribeCalls(), (std::vector<Args>{{"7", "2", "3", "USHA", "(600000,600519)"},
                                                 {"7", "2", "3", "USZA", "(000001)"}}));
}

TEST_F(SubscriptionTest, WithoutTdsSubScribeNothingIsKept) {
  vendor.Remove(tds::kSubScribe);
  Send(zididirera::kReqSubscribe, "600000:17", "A");
  Send(zididirera::kReqUnsubscribe, "600000:17", "A");
  CZiDidiReraAccess::ResubscribeAll(plugin);
  EXPECT_TRUE(Map().empty());
  EXPECT_TRUE(vendor.Calls().empty());
}

TEST_F(SubscriptionTest, EmptyFromIsTheEmptySubscriber) {
  CUIData message = DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "");
  message.RemoveData("From");
  plugin.OnHostMessage("src", message);
  EXPECT_EQ(Map().at("600000.USHA"), std::set<std::string>{""});
}

TEST(SplitCodeListTest, ReadsBracketedLists) {
  const struct {
    const char* list;
    std::set<std::string> codes;
  } cases[] = {
      {"(c,a,b)", {"a", "b", "c"}},
      {"(a,a)", {"a"}},
      {"(a,b", {"a"}},
      {"()", {""}},
      {"", {}},
      {"(a)b,c)", {"a"}},
      {"a(b,c)", {"ab", "c"}},
      {"(a,,b)", {"", "a", "b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CZiDidiReraAccess::SplitCodeList(c.list), c.codes) << c.list;
}

// An instrument code may hold "." (a.b), a market code never does.
TEST(BuildResubscribeListsTest, GroupsKeysByMarketInOrder) {
  std::map<std::string, std::set<std::string>> map = {
      {"Y.USHA", {}},   {"X.USHA", {"a"}}, {"Z.USZA", {"b"}}, {"nodot", {"c"}},
      {"a.b.USHB", {}}, {".USZB", {}},     {"Q.USZB", {"d"}}};
  EXPECT_EQ(
      CZiDidiReraAccess::BuildResubscribeLists(map),
      (CodeMarketMap{{"USHA", "(X,Y)"}, {"USZA", "(Z)"}, {"USHB", "(a.b)"}, {"USZB", "(,Q)"}}));
}

}  // namespace
