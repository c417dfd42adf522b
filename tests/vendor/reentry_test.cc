// A vendor that calls back from inside its own functions, and logins that take their
// time: no deadlock, no login without end, and no request but a login that waits for
// one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"

namespace {

using testsupport::DatafeedMessage;
using testsupport::FakeVendor;
using testsupport::FinishesWithin;
using testsupport::LoginMessage;

class ReentryTest : public testsupport::PluginTest {
 protected:
  int Send(CUIData message) { return plugin.OnHostMessage("src", message); }
  int Login() { return Send(LoginMessage()); }
  std::size_t CallsOf(const char* function) { return vendor.CallsOf(function).size(); }
  std::size_t Resubscriptions() {
    std::size_t count = 0;
    for (const auto& call : vendor.CallsOf(tds::kSubScribe)) count += call.args[1] == "2";
    return count;
  }
};

// One host thread logs in while another subscribes, and the vendor reports a new
// connection from inside TdsLogin and TdsSubScribe: the login's resubscription waits for
// the subscription's lock, the subscription's callback for a login.
TEST_F(ReentryTest, CallbacksInsideLoginAndSubscribeWhileOtherThreadsWork) {
  ASSERT_EQ(Login(), 0);
  vendor.SetInsideLogin([this] { vendor.Reconnect(); });
  vendor.SetInsideSubscribe([this] { vendor.Reconnect(); });
  vendor.SetLoginDelayMs(5);
  FinishesWithin(60000, "logins and subscriptions with callbacks inside", [this] {
    std::thread logins([this] {
      for (int i = 0; i < 30; ++i) Login();
    });
    std::thread subscriptions([this] {
      for (int i = 0; i < 30; ++i)
        Send(DatafeedMessage(zididirera::kReqSubscribe, "600000:17,000001:33", "c1"));
    });
    logins.join();
    subscriptions.join();
  });
  EXPECT_TRUE(plugin.GetLoginState());
}

TEST_F(ReentryTest, ACallbackInsideTdsLoginIsAnsweredByThatLogin) {
  ASSERT_EQ(Login(), 0);
  Send(DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1"));
  vendor.SetInsideLogin([this] { vendor.Reconnect(); });  // at every login
  vendor.ClearCalls();
  FinishesWithin(20000, "a login whose vendor calls back inside", [this] { Login(); });
  EXPECT_EQ(CallsOf(tds::kLogin), 1u);
  EXPECT_EQ(Resubscriptions(), 1u);
  FinishesWithin(20000, "a reconnection whose vendor calls back inside",
                 [this] { vendor.Reconnect(); });
  EXPECT_EQ(CallsOf(tds::kLogin), 2u);
}

// The login that a callback inside TdsSubScribe asks for runs once the request has let
// go of the subscriptions, on the same thread, before the request returns.
TEST_F(ReentryTest, ACallbackInsideTdsSubScribeLogsInAfterTheRequest) {
  ASSERT_EQ(Login(), 0);
  std::atomic<int> callbacks{0};
  vendor.SetInsideSubscribe([&] {
    if (callbacks.fetch_add(1) == 0) vendor.Reconnect();  // once
  });
  vendor.ClearCalls();
  FinishesWithin(20000, "a subscription whose vendor calls back inside",
                 [this] { Send(DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1")); });
  EXPECT_EQ(CallsOf(tds::kLogin), 1u);
  EXPECT_EQ(Resubscriptions(), 1u);  // the login's, of the instrument just subscribed
}

// The vendor pushes from inside TdsSubScribe, on the subscribing thread: the push takes
// the subscriptions' lock that thread holds, and its quote is delivered.
TEST_F(ReentryTest, APushInsideTdsSubScribeIsTakenIn) {
  std::vector<unsigned char> snapshot, push;
  testsupport::AppendSnapshot(snapshot, testsupport::MakeSnapshotValues("USHA", "600000", 1));
  testsupport::AppendPush(push, testsupport::MakePushValues("USHA", "600000", 2));
  vendor.SetSnapshot("USHA", snapshot, 1);
  ASSERT_EQ(Login(), 0);
  Send(DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1"));
  vendor.SetInsideSubscribe([&] { vendor.Push(push, 1); });
  FinishesWithin(20000, "a subscription whose vendor pushes inside",
                 [this] { Send(DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1")); });
  vendor.SetInsideSubscribe(nullptr);
  EXPECT_TRUE(testsupport::RecordingHost::Get().WaitFor(
      [](const std::vector<CUIData>& responses) {
        for (const CUIData& r : responses) {
          if (r.GetDataString("Topic") == "600000:17" && r.GetDataString("To") == "c1") return true;
        }
        return false;
      },
      10000));
}

// While another thread's login takes two seconds, snapshots, unsubscriptions and the
// intake of bare codes are answered at once: also when logged out, where a snapshot
// would log in itself were no login running.
TEST_F(ReentryTest, RequestsDoNotWaitForALoginInProgress) {
  vendor.SetLoginStatus(-1);
  ASSERT_EQ(Login(), -1);
  std::atomic<bool> inside{false};
  vendor.SetInsideLogin([&] {
    inside = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  });
  std::thread slowLogin([this] { Login(); });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const struct {
    long type;
    const char* codes;
  } requests[] = {{zididirera::kReqTickSnapshot, "600000:17"},
                  {zididirera::kReqUnsubscribe, "600000:17"},
                  {zididirera::kReqTickSnapshot, "600000"},
                  {zididirera::kReqSubscribe, "600000"}};
  for (const auto& request : requests) {
    const auto start = std::chrono::steady_clock::now();
    Send(DatafeedMessage(request.type, request.codes, "c1"));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_LT(tookMs, 1000) << request.type << " " << request.codes;
  }
  EXPECT_TRUE(inside);
  slowLogin.join();
}

// After a refused first login, a login by another road fetches the code lists, so that
// bare codes resolve; once a fetch has got them all, only a host login fetches again.
TEST_F(ReentryTest, ALaterLoginByAnyRoadFetchesCodeListsNeverFetched) {
  const struct {
    const char* road;
    bool snapshot;
    const char* code;  // listed by this round's fetch only
  } roads[] = {{"snapshot handler", true, "600000"}, {"connection callback", false, "600001"}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    vendor.SetCodeList("USHA", std::string("(") + road.code + ")");
    vendor.SetLoginStatus(-1);
    vendor.SetCodeListNull("USHA", true);
    ASSERT_EQ(Login(), -1);
    ASSERT_EQ(Login(), -1);
    vendor.SetLoginStatus(0);
    Login();  // logged in, USHA still missing: the lists are not complete
    vendor.SetCodeListNull("USHA", false);
    vendor.SetLoginStatus(-1);
    Login();  // logged out again
    std::string bare = road.code;
    EXPECT_EQ(CZiDidiReraAccess::ResolveMarket(plugin, bare), "");
    vendor.SetLoginStatus(0);
    vendor.ClearCalls();
    if (road.snapshot) {
      Send(DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1"));
    } else {
      vendor.Reconnect();
    }
    EXPECT_EQ(CallsOf(tds::kGetCodelist), 11u);
    EXPECT_EQ(CZiDidiReraAccess::ResolveMarket(plugin, bare), "USHA");
    vendor.ClearCalls();
    vendor.Reconnect();
    EXPECT_EQ(CallsOf(tds::kLogin), 1u);
    EXPECT_EQ(CallsOf(tds::kGetCodelist), 0u);
  }
}

}  // namespace
