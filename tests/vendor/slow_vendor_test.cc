// A vendor whose calls take seconds, and connection reports made at awkward moments:
// nothing waits for a vendor call but what needs its answer, the status shows what is
// in progress, and every report gets a login that starts after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"

namespace {

using testsupport::DatafeedMessage;
using testsupport::FakeVendor;
using testsupport::LoginMessage;
using testsupport::RecordingHost;

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A vendor call held inside until released, or at most `kHoldMs`, so that a plug-in that
// waits for it shows as slow instead of hanging the test.
class Hold {
 public:
  static constexpr int kHoldMs = 3000;
  void Enter() {
    inside = true;
    const auto start = Clock::now();
    while (!released && MsSince(start) < kHoldMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool WaitInside() {
    const auto start = Clock::now();
    while (!inside && MsSince(start) < 10000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return inside;
  }
  std::atomic<bool> inside{false}, released{false};
};

class SlowVendorTest : public testsupport::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    vendor.SetCodeList("USHA", "(600000,600001,600002,600003)");
    std::vector<unsigned char> records;
    testsupport::AppendSnapshot(records, testsupport::MakeSnapshotValues("USHA", "600001", 1));
    vendor.SetSnapshot("USHA", records, 1);
    ASSERT_EQ(Login(), 0);
  }
  int Login() {
    CUIData login = LoginMessage();
    return plugin.OnHostMessage("src", login);
  }
  int Send(CUIData message) { return plugin.OnHostMessage("src", message); }
  std::size_t CallsOf(const char* function) { return vendor.CallsOf(function).size(); }
  // The figures of the status answer, asked on this thread.
  CUIData Status() {
    CUIData request;
    request.SetData("msg_type", zididirera::kMsgStatus);
    request.SetData("From", "ops");
    Send(request);
    CUIData figures;
    for (const CUIData& response : RecordingHost::Get().Responses()) {
      if (response.GetDataLong("DATATYPE") == zididirera::kDataStatus) {
        response.GetDataShared("Status", figures);
      }
    }
    return figures;
  }
};

// While one host thread's TdsSubScribe takes seconds, every other road goes on at once:
// the status, snapshots by market number and by bare code, an unsubscription and a
// subscription of other instruments, and the vendor's push. The vendor still gets the
// other requests' calls, after the slow one and in their order.
TEST_F(SlowVendorTest, ASlowTdsSubScribeHoldsUpOnlyTheSubscriptionCalls) {
  Send(DatafeedMessage(zididirera::kReqTickSnapshot, "600001:17", "c0"));
  Hold hold;
  std::atomic<bool> first{true};
  vendor.SetInsideSubscribe([&] {
    if (first.exchange(false)) hold.Enter();
  });
  std::thread slow([&] { Send(DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1")); });
  ASSERT_TRUE(hold.WaitInside());
  std::vector<unsigned char> push;
  testsupport::AppendPush(push, testsupport::MakePushValues("USHA", "600001", 2));
  const struct {
    const char* what;
    std::function<void()> run;
  } roads[] = {
      {"status", [&] { Status(); }},
      {"snapshot", [&] { Send(DatafeedMessage(zididirera::kReqTickSnapshot, "600001:17", "c2")); }},
      {"bare code", [&] { Send(DatafeedMessage(zididirera::kReqTickSnapshot, "600001", "c2")); }},
      {"unsubscribe",
       [&] { Send(DatafeedMessage(zididirera::kReqUnsubscribe, "600002:17", "c2")); }},
      {"subscribe", [&] { Send(DatafeedMessage(zididirera::kReqSubscribe, "600003:17", "c3")); }},
      {"push",
       [&] {
         std::thread vendorThread([&] { vendor.Push(push, 1); });
         vendorThread.join();
       }},
  };
  for (const auto& road : roads) {
    const auto start = Clock::now();
    road.run();
    EXPECT_LT(MsSince(start), 1000) << road.what;
  }
  hold.released = true;
  slow.join();
  std::vector<std::string> lists;
  for (const auto& call : vendor.CallsOf(tds::kSubScribe)) lists.push_back(call.args[4]);
  EXPECT_EQ(lists, (std::vector<std::string>{"(600000)", "(600002)", "(600003)"}));
}

// While TdsLogin takes seconds, the status tells that a login is in progress, and which
// vendor call runs, and since when.
TEST_F(SlowVendorTest, ALoginInProgressShowsInTheStatus) {
  EXPECT_EQ(Status().GetDataLong("login_in_progress_ms"), -1);
  EXPECT_EQ(Status().GetDataString("vendor_call"), "");
  Hold hold;
  vendor.SetInsideLogin([&] { hold.Enter(); });
  std::thread slow([&] { Login(); });
  ASSERT_TRUE(hold.WaitInside());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const CUIData status = Status();
  hold.released = true;
  slow.join();
  EXPECT_GE(status.GetDataLong("login_in_progress_ms"), 50);
  EXPECT_EQ(status.GetDataString("vendor_call"), tds::kLogin);
  EXPECT_GE(status.GetDataLong("vendor_call_ms"), 50);
  EXPECT_EQ(Status().GetDataLong("login_in_progress_ms"), -1);
}

// A report made after TdsLogin returned, while the login frees its result (on the
// vendor's own thread or on the login's), gets a login of its own once that one is over.
TEST_F(SlowVendorTest, AReportAfterTdsLoginReturnedGetsALoginOfItsOwn) {
  const struct {
    const char* where;
    bool otherThread;
  } cases[] = {{"on another thread", true}, {"on the login's thread", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::atomic<bool> armed{true};
    vendor.SetInsideFree([&] {
      if (!armed.exchange(false)) return;
      if (c.otherThread) {
        std::thread reporter([&] { vendor.Reconnect(); });
        reporter.join();
      } else {
        vendor.Reconnect();
      }
    });
    vendor.ClearCalls();
    ASSERT_EQ(Login(), 0);
    vendor.SetInsideFree(nullptr);
    EXPECT_EQ(CallsOf(tds::kLogin), 2u);
    EXPECT_TRUE(plugin.GetLoginState());
  }
}

// A report made inside TdsGetTickStock is answered once the call is over, not by a login
// nested inside the vendor's own function.
TEST_F(SlowVendorTest, AReportInsideTdsGetTickStockLogsInAfterTheCall) {
  std::atomic<bool> armed{true};
  std::size_t loginsInside = 99;
  vendor.SetInsideSnapshot([&] {
    if (!armed.exchange(false)) return;
    vendor.Reconnect();
    loginsInside = CallsOf(tds::kLogin);
  });
  vendor.ClearCalls();
  Send(DatafeedMessage(zididirera::kReqTickSnapshot, "600001:17", "c1"));
  EXPECT_EQ(loginsInside, 0u);
  EXPECT_EQ(CallsOf(tds::kLogin), 1u);
}

// A report left for later runs also when the request that left it leaves by a throw.
TEST_F(SlowVendorTest, AReportLeftForLaterRunsWhenTheRequestThrows) {
  std::atomic<bool> armed{true};
  vendor.SetInsideSubscribe([&] {
    if (!armed.exchange(false)) return;
    vendor.Reconnect();
    throw std::runtime_error("the vendor's call failed");
  });
  vendor.ClearCalls();
  EXPECT_ANY_THROW(Send(DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1")));
  vendor.SetInsideSubscribe(nullptr);
  EXPECT_EQ(CallsOf(tds::kLogin), 1u);
}

}  // namespace
