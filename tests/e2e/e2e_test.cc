// The plug-in end to end: the shipped library and the simulated vendor, loaded at run
// time in one process, driven through create_plugin as a host drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvale/norvale_base.h"
#include "platform/platform.h"
#include "simulator/tds_sim.h"
#include "tests/support/messages.h"
#include "tests/support/recording_host.h"
#include "tests/support/sim_link.h"
#include "zididirera/plugin_api.h"

namespace {

// Margins that hold under Wine on a loaded two-core machine.
constexpr int kAnswerMs = 10000;

using Host = testsupport::RecordingHost;

// The folder of this program, where the libraries are built.
std::string Folder() {
  // The address of a static object in this program tells ModuleFolderOf which module is meant.
  // Callers append file names to the result without adding a separator.
  static int here;
  return platform::ModuleFolderOf(&here);
}

// Ends the simulated vendor's service thread before the program exits, as a host of the
// simulator should: a process that exits while that thread runs races its end against
// the library's teardown (under Wine it then crashes now and then, after every test).
class StopVendorAtExit : public ::testing::Environment {
 public:
  // Googletest calls this once all tests have run. It opens the vendor by the same path as the
  // fixture, because "stop" has to reach the copy whose thread is running.
  void TearDown() override {
    platform::ModuleHandle vendor = platform::OpenModule((Folder() + ZDR_VENDOR_FILE).c_str());
    // With no vendor library there is no thread to stop, and the fixture's own assertion already
    // reports that case.
    if (vendor == nullptr) return;
    testsupport::SimLink sim;
    if (sim.Load(vendor)) {
      EXPECT_EQ(0, sim.Control("stop"));
    }
    platform::CloseModule(vendor);
  }
};

::testing::Environment* const kStopVendorAtExit =
    ::testing::AddGlobalTestEnvironment(new StopVendorAtExit);

// Each test opens both libraries again and gets its own proc, while the recording host is one
// shared object reached through Host::Get(). The fixture closes neither library after a test, so
// tests should not count on a freshly loaded one.
class EndToEndTest : public ::testing::Test {
 protected:
  // The steps build on each other: the plug-in yields create_plugin, which returns the given name,
  // takes Host::Send as the way back for responses and fills proc. A failed ASSERT here makes
  // googletest skip the test body, so no test calls a null proc.
  void SetUp() override {
    const std::string folder = Folder();
    plugin = platform::OpenModule((folder + ZDR_PLUGIN_FILE).c_str());
    ASSERT_NE(plugin, nullptr) << folder << ZDR_PLUGIN_FILE;
    auto create = reinterpret_cast<CreatePluginProc>(platform::FindSymbol(plugin, "create_plugin"));
    ASSERT_NE(create, nullptr);
    ASSERT_STREQ(create("e2e-host", &Host::Send, &proc, nullptr), "e2e-host");
    ASSERT_NE(proc, nullptr);
    // This handle serves the test's own link to the simulator, used for its counters and commands.
    // It must be the same library the plug-in loads, or the counters would not show the plug-in's
    // logins.
    vendor = platform::OpenModule((folder + ZDR_VENDOR_FILE).c_str());
    ASSERT_NE(vendor, nullptr);
    ASSERT_TRUE(sim.Load(vendor));
  }

  // The login must be complete when proc returns: tests read the login count or send a bare code
  // straight afterwards, without waiting.
  void Login() {
    CUIData login = testsupport::LoginMessage("e2e", "e2e-user");
    EXPECT_EQ(proc("e2e", &login), 0);
  }
  // Snapshot answers must have reached the host when this returns, as the tests take them at once.
  // Pushed quotes arrive later and need WaitForAny.
  void Request(int reqType, const std::string& codes, const std::string& from,
               const std::string& id = "e2e-req") {
    CUIData message = testsupport::DatafeedMessage(reqType, codes, from, id);
    EXPECT_EQ(proc("e2e", &message), 0);
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
  // caller gets the table as it stands.
  static CDataTable TableOf(const CUIData& r) {
    CDataTable table;
    EXPECT_TRUE(r.GetDataShared("Table", table));
    return table;
  }
  static std::string Cell(const CDataTable& t, const char* id) {
    return t.GetItemText(0, t.FindColumn(id));
  }
  // The lambda captures by copy, so it stays valid after the temporary strings of the call are
  // gone.
  static std::function<bool(const CUIData&)> QuoteFor(const std::string& topic,
                                                      const std::string& to) {
    return [=](const CUIData& r) {
      return r.GetDataLong("DATATYPE") == zididirera::kDataPushedQuote &&
             r.GetDataString("Topic") == topic && r.GetDataString("To") == to;
    };
  }
  TdsSimCounters Counters() { return sim.Counters(); }
  int control(const char* command) { return sim.Control(command); }

  platform::ModuleHandle plugin = nullptr;
  platform::ModuleHandle vendor = nullptr;
  PluginMessageProc proc = nullptr;
  testsupport::SimLink sim;
};

TEST_F(EndToEndTest, LoginFetchesCodeListsSoBareCodesResolve) {
  Login();
  // This exact count holds only while no earlier login stands in the vendor's counters; the
  // reconnect test compares with a previous reading instead.
  EXPECT_EQ(Counters().logins, 1);
  Request(zididirera::kReqTickSnapshot, "600000", "c1", "bare");
  std::vector<CUIData> responses = Host::Get().Take();
  ASSERT_EQ(responses.size(), 1u);
  CDataTable table = TableOf(responses[0]);
  ASSERT_EQ(table.GetRowCount(), 1);
  EXPECT_EQ(Cell(table, "4"), "600000");
  // The request named no market, so the 17 can only come from looking the code up.
  EXPECT_EQ(Cell(table, "3"), "17");
}

// One request for two markets gives two responses, in the order of the request, and both carry its
// id as "UUID".
TEST_F(EndToEndTest, SnapshotOfTwoMarketsAnswersEachAtOnce) {
  Login();
  Request(zididirera::kReqTickSnapshot, "600000:17,000001:33", "client-1", "req-42");
  std::vector<CUIData> responses = Host::Get().Take();
  ASSERT_EQ(responses.size(), 2u);
  const char* expected[][2] = {{"600000", "17"}, {"000001", "33"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const CUIData& r = responses[i];
    EXPECT_EQ(r.GetDataLong("DATATYPE"), zididirera::kDataTickSnapshot);
    EXPECT_EQ(r.GetDataLong("REQTYPE"), zididirera::kReqTickSnapshot);
    EXPECT_EQ(r.GetDataString("UUID"), "req-42");
    EXPECT_EQ(r.GetDataString("To"), "client-1");
    CDataTable table = TableOf(r);
    // An ASSERT, because the loop below reads fixed positions up to 59.
    ASSERT_EQ(table.GetColumnNumber(), 60);
    ASSERT_EQ(table.GetRowCount(), 1);
    EXPECT_EQ(Cell(table, "4"), expected[i][0]);
    EXPECT_EQ(Cell(table, "3"), expected[i][1]);
    EXPECT_FALSE(Cell(table, "55").empty());
    EXPECT_EQ(table.GetItemKind(0, table.FindColumn("10")), NorvaleKind::kDouble);
    EXPECT_GT(table.GetItemDouble(0, table.FindColumn("10")), 0.0);
    EXPECT_EQ(table.GetItemKind(0, table.FindColumn("25")), NorvaleKind::kInteger);
    // These are column positions, not the ids that FindColumn takes. The columns must exist yet
    // hold no value.
    for (int column : {48, 49, 50, 51, 53, 54, 57, 58, 59}) {
      EXPECT_EQ(table.GetItemKind(0, column), NorvaleKind::kEmpty) << column;
    }
  }
}

TEST_F(EndToEndTest, SubscribersReceiveTheirOwnPushedQuotesUntilTheyLeave) {
  Login();
  Request(zididirera::kReqTickSnapshot, "600000:17", "a");
  // at(0) throws when no answer came, which fails the test instead of reading past the end.
  const std::string name = Cell(TableOf(Host::Get().Take().at(0)), "55");
  Request(zididirera::kReqSubscribe, "600000:17", "a");
  Request(zididirera::kReqSubscribe, "600000:17", "b");
  for (const char* client : {"a", "b"}) {
    // Both clients must have been served before the check below, which would pass on an empty
    // list.
    ASSERT_TRUE(Host::Get().WaitForAny(QuoteFor("600000:17", client), kAnswerMs)) << client;
  }
  for (const CUIData& r : Host::Get().Take()) {
    EXPECT_EQ(r.GetDataLong("REQTYPE"), 1);
    CDataTable table = TableOf(r);
    EXPECT_EQ(Cell(table, "55"), name);  // the snapshot's text stays
    EXPECT_EQ(Cell(table, "4"), "600000");
  }
  Request(zididirera::kReqUnsubscribe, "600000:17", "a");
  // Quotes already on their way may still arrive; after a flush interval, none for "a".
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Drops what was still on its way, so any later quote for "a" is an error.
  Host::Get().Take();
  // A quote for "b" proves that the feed still runs; otherwise silence for "a" would prove
  // nothing.
  ASSERT_TRUE(Host::Get().WaitForAny(QuoteFor("600000:17", "b"), kAnswerMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (const CUIData& r : Host::Get().Take()) EXPECT_NE(r.GetDataString("To"), "a");
}

TEST_F(EndToEndTest, PushesResumeAfterTheVendorDropsTheConnection) {
  Login();
  Request(zididirera::kReqTickSnapshot, "000001:33", "a");
  Request(zididirera::kReqSubscribe, "000001:33", "a");
  ASSERT_TRUE(Host::Get().WaitForAny(QuoteFor("000001:33", "a"), kAnswerMs));
  // Earlier tests may have logged in within this process, so only growth from this reading counts.
  const int64_t loginsBefore = Counters().logins;
  ASSERT_EQ(control("drop"), 1);
  // The plug-in logs in again from the connection callback and resubscribes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  // The new login happens on another thread, so the count is polled. The deadline turns a login
  // that never comes into a failure below instead of a hang.
  while (Counters().logins == loginsBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(Counters().logins, loginsBefore);
  const int64_t pushedAfterLogin = Counters().records_pushed;
  // Quotes recorded before the drop would satisfy the wait at once, so they are discarded first.
  Host::Get().Take();
  ASSERT_TRUE(Host::Get().WaitForAny(QuoteFor("000001:33", "a"), kAnswerMs));
  EXPECT_GT(Counters().records_pushed, pushedAfterLogin);
  EXPECT_EQ(Counters().subscribed, 1);
}

}  // namespace
