// Logging in to the vendor, fetching the code lists, and logging in again when the
// library reports a new connection.
#include <gtest/gtest.h>

#include "tests/support/plugin_harness.h"
#include "vendor/settings.h"

namespace {

using testsupport::FakeVendor;
using testsupport::LoginMessage;

// Drives the plug-in's one instance with login messages and runs it against a fake vendor, whose
// record of calls shows what was sent and in which order. SetUp installs the fake and attaches a
// recording host before each test; Login hands the host's message to the plug-in and returns its
// answer, while vendor.Reconnect() plays the library reporting a new connection. Tests script the
// fake first, by status, null results, lists or removed functions, and then act. ClearCalls
// between steps makes the counts cover the next step alone.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeVendor::Get().Install();
    testsupport::AttachRecordingHost();
  }
  int Login(const std::string& passport = "p", const std::string& username = "u") {
    CUIData message = LoginMessage(passport, username);
    return CZiDidiRera::GetInstance().OnHostMessage("src", message);
  }
  FakeVendor& vendor = FakeVendor::Get();
};

TEST_F(ConnectionTest, LoginRegistersSixEndpointsThenLogsInWithTheSettings) {
  ASSERT_EQ(Login(), 0);
  std::vector<std::vector<std::string>> expected = {
      {"7", "USH", "quotes.example.net", "8603"}, {"7", "USH", "192.0.2.10", "8603"},
      {"7", "USH", "192.0.2.11", "8603"},         {"7", "USZ", "quotes.example.net", "8603"},
      {"7", "USZ", "192.0.2.10", "8603"},         {"7", "USZ", "192.0.2.11", "8603"},
  };
  auto calls = vendor.Calls();
  // The checks below index up to calls[7]: the instance at 0, the registrations at 1 to 6, the
  // login at 7. A shorter record has to end the test here, before it is read past its end.
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(calls[0].function, tds::kCreateInstance);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls[1 + i].function, tds::kRegisterAddr);
    EXPECT_EQ(calls[1 + i].args, expected[i]) << i;
  }
  EXPECT_EQ(calls[7].function, tds::kLogin);
  // The message carried "p" and "u", yet neither reaches the vendor: the login takes its account
  // and password from the settings.
  EXPECT_EQ(calls[7].args, (std::vector<std::string>{"7", "acct", "secret"}));
  EXPECT_TRUE(CZiDidiRera::GetInstance().GetLoginState());
  EXPECT_EQ(vendor.CallsOf(tds::kGetCodelist).size(), 11u);
  // The eleven code lists fetched add nothing to this count.
  EXPECT_EQ(vendor.FreedCount(), 1);  // the login result
}

// A status of zero or more is a success, so 5 logs in as 0 does; a null result fails even where
// the status is 0. The failing rows come after successful ones, so they also show that a refusal
// clears the login state.
TEST_F(ConnectionTest, LoginOutcomeFollowsTheStatus) {
  const struct {
    int32_t status;
    bool null;
    int expected;
  } cases[] = {{0, false, 0}, {5, false, 0}, {-1, false, -1}, {0, true, -1}};
  for (const auto& c : cases) {
    vendor.SetLoginStatus(c.status);
    vendor.SetLoginResultNull(c.null);
    vendor.ClearCalls();
    EXPECT_EQ(Login(), c.expected) << c.status << c.null;
    EXPECT_EQ(CZiDidiRera::GetInstance().GetLoginState(), c.expected == 0);
    // Code lists only after a successful login.
    EXPECT_EQ(vendor.CallsOf(tds::kGetCodelist).size(), c.expected == 0 ? 11u : 0u);
  }
}

// An empty value is turned away before the vendor is asked, so the session already open stays as
// it was, unlike after a refusal by the vendor.
TEST_F(ConnectionTest, EmptyPassportOrUsernameSendsNothingAndKeepsTheState) {
  ASSERT_EQ(Login(), 0);
  for (auto [passport, username] : {std::pair<const char*, const char*>{"", "u"}, {"p", ""}}) {
    vendor.ClearCalls();
    EXPECT_EQ(Login(passport, username), -1);
    EXPECT_TRUE(vendor.Calls().empty());
    EXPECT_TRUE(CZiDidiRera::GetInstance().GetLoginState());
  }
  // A later reconnection stops at the same step until both values arrive.
  EXPECT_EQ(vendor.Reconnect(), 0);
  EXPECT_TRUE(vendor.Calls().empty());
}

TEST_F(ConnectionTest, MissingFunctions) {
  vendor.Remove(tds::kRegisterAddr);
  EXPECT_EQ(Login(), 0);
  EXPECT_TRUE(vendor.CallsOf(tds::kRegisterAddr).empty());
  vendor.Remove(tds::kLogin);
  // Makes the state check below tell: a login that reached the vendor would now be refused and
  // would clear the state.
  vendor.SetLoginStatus(-1);
  EXPECT_EQ(Login(), -1);
  EXPECT_TRUE(CZiDidiRera::GetInstance().GetLoginState());  // unchanged
}

TEST_F(ConnectionTest, MissingOrBadSettingsFailBeforeAnyVendorCall) {
  // Three ways to fail: no text at all, no password, and an endpoint2 of "h", a host name where
  // dotted IPv4 is needed. Not even the instance is created then.
  for (const char* text : {"", "[vendor]\naccount = a\n",
                           "[vendor]\naccount=a\npassword=b\nendpoint1=h\nendpoint2=h\n"
                           "endpoint3=1.2.3.4\n"}) {
    testsupport::WriteSettings(text);
    vendor.ClearCalls();
    EXPECT_EQ(Login(), -1);
    EXPECT_TRUE(vendor.Calls().empty()) << text;
  }
  vendor::SetSettingsPathForTesting(::testing::TempDir() + "missing-dir/zididirera.ini");
  EXPECT_EQ(Login(), -1);
  EXPECT_TRUE(vendor.Calls().empty());
}

TEST_F(ConnectionTest, SecondLoginFetchesAgainAndKeepsAListTheVendorWithholds) {
  vendor.SetCodeList("USHB", "(900901)");
  vendor.SetCodeList("USHA", "(600000)");
  ASSERT_EQ(Login(), 0);
  vendor.SetCodeList("USHB", "(900902)");
  vendor.SetCodeList("USHA", "(600001)");
  // USHB now answers null although its list has changed, so "(900901)" can only be the list kept
  // from the first login; USHA shows the normal replacement.
  vendor.SetCodeListNull("USHB", true);
  vendor.ClearCalls();
  ASSERT_EQ(Login(), 0);
  EXPECT_EQ(vendor.CallsOf(tds::kRegisterAddr).size(), 6u);
  EXPECT_EQ(vendor.CallsOf(tds::kLogin).size(), 1u);
  auto lists = CZiDidiReraAccess::CodeLists(CZiDidiRera::GetInstance());
  EXPECT_EQ(lists.size(), 11u);
  EXPECT_EQ(lists["USHB"], "(900901)");
  EXPECT_EQ(lists["USHA"], "(600001)");
  // Markets in ascending order, each with a zeroed count.
  auto fetches = vendor.CallsOf(tds::kGetCodelist);
  // front() and back() below need a list that is not empty.
  ASSERT_EQ(fetches.size(), 11u);
  EXPECT_EQ(fetches.front().args[1], "USHA");
  EXPECT_EQ(fetches.back().args[1], "USZP");
  for (const auto& call : fetches) EXPECT_EQ(call.args[2], "0");
}

TEST_F(ConnectionTest, LoginParamsKeepADeepCopyOfTheLastMessage) {
  CUIData message = LoginMessage("p", "u");
  message.SetData("extra", 42);
  CZiDidiRera::GetInstance().OnHostMessage("src", message);
  // Changed after the plug-in has taken the message in: a copy sharing its data with the host's
  // message would now read "changed".
  message.SetData("passport", "changed");
  CUIData kept = CZiDidiReraAccess::LoginParams(CZiDidiRera::GetInstance());
  EXPECT_EQ(kept.GetDataString("passport"), "p");
  EXPECT_EQ(kept.GetDataLong("extra"), 42);
}

TEST_F(ConnectionTest, ConnectionCallbackLogsInAgainAndResubscribesOnlyOnSuccess) {
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  EXPECT_EQ(vendor.Reconnect(), 0);  // before any msg_hq_login: nothing to log in with
  EXPECT_TRUE(vendor.CallsOf(tds::kLogin).empty());

  ASSERT_EQ(Login(), 0);
  CUIData subscribe = testsupport::DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1");
  plugin.OnHostMessage("src", subscribe);

  vendor.ClearCalls();
  EXPECT_EQ(vendor.Reconnect(), 0);
  EXPECT_EQ(vendor.CallsOf(tds::kLogin).size(), 1u);
  // The first login got all the lists, so this one does not fetch them again.
  EXPECT_TRUE(vendor.CallsOf(tds::kGetCodelist).empty());
  auto resubscribed = vendor.CallsOf(tds::kSubScribe);
  ASSERT_EQ(resubscribed.size(), 1u);
  // The topic "600000:17" goes out as market USHA with the code in brackets, the form the code
  // lists have too.
  EXPECT_EQ(resubscribed[0].args, (std::vector<std::string>{"7", "2", "3", "USHA", "(600000)"}));

  vendor.SetLoginStatus(-1);
  vendor.ClearCalls();
  // The callback answers 0 even when its login is refused; the outcome shows in the login state
  // only.
  EXPECT_EQ(vendor.Reconnect(), 0);
  EXPECT_FALSE(plugin.GetLoginState());
  EXPECT_TRUE(vendor.CallsOf(tds::kSubScribe).empty());
}

// The vendor dropped the connection and refused the callback's login; the host's next
// login restores the session and must restore the subscriptions with it.
TEST_F(ConnectionTest, HostLoginAfterAnOutageResubscribes) {
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  ASSERT_EQ(Login(), 0);
  CUIData subscribe =
      testsupport::DatafeedMessage(zididirera::kReqSubscribe, "600000:17,000001:33", "c1");
  plugin.OnHostMessage("src", subscribe);
  vendor.SetLoginStatus(-1);
  // This refused login leaves the plug-in logged out but must not drop the subscriptions, which
  // the next host login needs.
  vendor.Reconnect();
  vendor.SetLoginStatus(0);
  vendor.ClearCalls();
  ASSERT_EQ(Login(), 0);
  std::vector<std::vector<std::string>> resubscribed;
  for (const auto& call : vendor.CallsOf(tds::kSubScribe)) resubscribed.push_back(call.args);
  // One call for each market: the suffix 17 leads to USHA, 33 to USZA.
  EXPECT_EQ(resubscribed,
            (std::vector<std::vector<std::string>>{{"7", "2", "3", "USHA", "(600000)"},
                                                   {"7", "2", "3", "USZA", "(000001)"}}));
  // After the code lists, as the callback's resubscription comes after its login.
  auto calls = vendor.Calls();
  EXPECT_EQ(calls.back().function, tds::kSubScribe);
}

TEST_F(ConnectionTest, FreeVendorResultWithoutTdsFreeMem) {
  vendor.Remove(tds::kFreeMem);
  int value = 0;
  EXPECT_EQ(CZiDidiReraAccess::FreeVendorResult(CZiDidiRera::GetInstance(), &value), -1);
}

}  // namespace
