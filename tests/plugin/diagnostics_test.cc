// What the plug-in tells of itself: the log its settings may ask for and the answer to
// "msg_hq_status", each failure with its cause; and, with neither asked for, the very
// calls and answers it makes without them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/callback_gate.h"
#include "tests/diagnostics/log_files.h"
#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"
#include "vendor/settings.h"
#include "zididirera/version.h"

namespace {

using testsupport::FakeVendor;
using testsupport::RecordingHost;

// The log of this test process: a file of its own in the temporary folder.
std::string LogPath() {
  // Valid only while a test runs, a fixture's constructor included; outside one,
  // current_test_info() is null. Parameterised names contain slashes, which would read as folders:
  // "Log/SessionTest" becomes "Log_SessionTest", and the parameter's name at the end keeps the
  // runs' files apart.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("zdr-") + test->test_suite_name() + "." + test->name();
  for (char& c : name) c = (c == '/' || c == '\\') ? '_' : c;
  return ::testing::TempDir() + name + ".log";
}

// A [diagnostics] section that names `logPath`, which starts afresh.
std::string DiagnosticsSection(const std::string& logPath = LogPath(),
                               const char* level = "debug") {
  // Lines left by an earlier run could satisfy LogHasLine, so the old file goes first. That there
  // may be none is fine, and the result is ignored.
  std::remove(logPath.c_str());
  return "[diagnostics]\nlog = " + logPath + "\nlevel = " + level + "\n";
}

// The harness's settings, with that section.
std::string SettingsWithLog(const std::string& logPath = LogPath(), const char* level = "debug") {
  return testsupport::ValidSettingsText() + DiagnosticsSection(logPath, level);
}

// One line for each call, such as "TdsGetCodelist(7,USHA,0)", so a whole session compares as one
// text and a changed order or an extra call shows up.
std::string Calls(const std::vector<testsupport::VendorCall>& calls) {
  std::string text;
  for (const testsupport::VendorCall& call : calls) {
    text += call.function + "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) text += (i ? "," : "") + call.args[i];
    text += ")\n";
  }
  return text;
}

// A response as the host sees it: its keys in order, the envelope's values, and each row's
// code, market number, last price and volume.
std::string Describe(const CUIData& response) {
  std::string text;
  std::size_t size = 0;
  NorvaleKind kind = NorvaleKind::kEmpty;
  // The loop ends when GetKeyAt returns null. Keys are copied with the length it reports.
  for (std::size_t i = 0; const char* key = response.GetKeyAt(i, &size, &kind); ++i) {
    text += std::string(i ? "," : "") + std::string(key, size);
  }
  // A key the response lacks still prints, with nothing after the "=", so its absence is part of
  // the comparison.
  for (const char* key : {"DATATYPE", "REQTYPE", "To", "UUID", "Topic"}) {
    text += std::string(" ") + key + "=" + response.GetDataString(key);
  }
  CDataTable table;
  // Responses without a table, such as the status answer, simply get no " row=" part.
  if (response.GetDataShared("Table", table)) {
    for (int row = 0; row < table.GetRowCount(); ++row) {
      text += " row=" + table.GetItemText(row, table.FindColumn("4")) + ":" +
              table.GetItemText(row, table.FindColumn("3")) + "/" +
              std::to_string(table.GetItemDouble(row, table.FindColumn("10"))) + "/" +
              std::to_string(table.GetItemLong(row, table.FindColumn("1")));
    }
  }
  return text;
}

// The answer carries these back: From as its To, and id as its UUID.
CUIData StatusRequest(const std::string& from = "ops", const std::string& id = "st-1") {
  CUIData request;
  request.SetData("msg_type", zididirera::kMsgStatus);
  request.SetData("From", from);
  request.SetData("id", id);
  return request;
}

// The figures of the status response that a status request makes, on this thread, before
// the request returns; empty when none came.
CUIData AskStatus(CZiDidiRera& plugin) {
  // The recorder keeps what came earlier, so the answer is recognised by the count growing by
  // exactly one. With any other growth the figures stay empty, which callers see as missing
  // values.
  const std::size_t before = RecordingHost::Get().Responses().size();
  CUIData request = StatusRequest();
  plugin.OnHostMessage("src", request);
  const std::vector<CUIData> responses = RecordingHost::Get().Responses();
  CUIData figures;
  if (responses.size() == before + 1) responses.back().GetDataShared("Status", figures);
  return figures;
}

// Waits for a line of the log that holds every one of `texts`.
::testing::AssertionResult LogHasLine(const std::string& path,
                                      const std::vector<std::string>& texts) {
  // All texts must be in the same line, in whatever order. Texts spread over several lines do not
  // count.
  const auto holds = [&](const std::string& line) {
    for (const std::string& text : texts) {
      if (line.find(text) == std::string::npos) return false;
    }
    return true;
  };
  std::vector<std::string> lines;
  // Reads the file afresh on each try, because a line may reach it later than the call that caused
  // it.
  const bool found = diagtest::Eventually([&] {
    lines = diagtest::ReadLines(path);
    for (const std::string& line : lines) {
      if (holds(line)) return true;
    }
    return false;
  });
  if (found) return ::testing::AssertionSuccess();
  // On failure the whole log as last read is shown, as the line is often there with a different
  // value.
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return ::testing::AssertionFailure() << "no line with \"" << texts.front() << "\"... in:\n"
                                       << all;
}

// The values depend on the seed alone beside market and code, so a test can call
// MakeSnapshotValues with the same arguments to get the numbers it expects in the answer.
std::vector<unsigned char> Snapshot(const char* market, const char* code, int seed) {
  std::vector<unsigned char> records;
  testsupport::AppendSnapshot(records, testsupport::MakeSnapshotValues(market, code, seed));
  return records;
}

// --- With and without a log: the same vendor calls and host responses.

class SessionTest : public testsupport::PluginTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The choice is made here because the base class needs the settings text to build the plug-in.
  // The parameter true means with a log.
  SessionTest() : PluginTest(GetParam() ? SettingsWithLog() : testsupport::ValidSettingsText()) {}

  // Takes a copy, so temporaries can be passed and the caller's message stays as it was.
  void Message(CUIData message) { plugin.OnHostMessage("src", message); }
};

// The login block: six endpoints registered, the login, its result released.
std::string LoginCalls() {
  // Two groups times three hosts give the six registrations, in the order of the settings'
  // endpoints. The comparison is on exact text, so this order counts.
  std::string text;
  for (const char* group : {"USH", "USZ"}) {
    for (const char* host : {"quotes.example.net", "192.0.2.10", "192.0.2.11"}) {
      text += std::string("TdsRegisterAddr(7,") + group + "," + host + ",8603)\n";
    }
  }
  return text + "TdsLogin(7,acct,secret)\nTdsFreeMem()\n";
}

std::string CodeListCalls() {
  // Eleven calls, one for each market, also compared in order. They follow the first login that
  // succeeds, not the refused ones.
  std::string text;
  for (const char* market :
       {"USHA", "USHB", "USHD", "USHJ", "USHP", "USHT", "USZA", "USZB", "USZD", "USZJ", "USZP"}) {
    text += std::string("TdsGetCodelist(7,") + market + ",0)\n";
  }
  return text;
}

// A session with refused logins, a recovered one, snapshots, subscriptions, a pushed
// quote, bad requests, a new connection and unsubscriptions. The log, when on, holds a
// line for each step; the vendor and the host see the same either way.
TEST_P(SessionTest, CallsAndAnswersAreTheSameWithAndWithoutALog) {
  // Two codes here and one in the next line: these are the USHA=2 and USZA=1 that the log must
  // show after the fetch, while markets without a list show 0.
  vendor.SetCodeList("USHA", "(600000,600004)");
  vendor.SetCodeList("USZA", "(000001)");
  vendor.SetLoginStatus(-1);
  Message(testsupport::LoginMessage());
  // Still refused: the request tries the login once more and asks the vendor all the same, but no
  // response results, so s1 is absent from the expected answers.
  Send(zididirera::kReqTickSnapshot, "600000:17", "c1",
       "s1");  // logged out, and the vendor has no answer
  vendor.SetLoginStatus(0);
  vendor.SetSnapshot("USHA", Snapshot("USHA", "600000", 1), 1);
  vendor.SetSnapshot("USZA", Snapshot("USZA", "000001", 2), 1);
  // The codes are resolved before the login has brought the code lists, so the bare 600000 is
  // dropped and only 000001:33, which names its market, is asked for and answered.
  Send(zididirera::kReqTickSnapshot, "600000,000001:33", "c1",
       "s2");  // logs in: the bare code is not known yet
  // Now the lists are known: the bare 600000 resolves to USHA and comes back as 600000:17.
  Send(zididirera::kReqTickSnapshot, "600000", "c1", "s3");
  Send(zididirera::kReqSubscribe, "600000:17", "c1", "sub1");
  Send(zididirera::kReqSubscribe, "600000:17", "c2", "sub2");
  std::vector<unsigned char> push;
  testsupport::AppendPush(push, testsupport::MakePushValues("USHA", "600000", 3));
  vendor.Push(push, 1);
  // Pushed quotes are delivered later than Push returns. Waiting until both clients have theirs
  // keeps the reconnection and the unsubscriptions from overtaking them.
  ASSERT_TRUE(RecordingHost::Get().WaitFor(
      [](const std::vector<CUIData>& responses) {
        std::set<std::string> to;
        for (const CUIData& r : responses) {
          if (r.GetDataLong("DATATYPE") == zididirera::kDataPushedQuote)
            to.insert(r.GetDataString("To"));
        }
        return to.size() == 2;
      },
      10000));
  CUIData unknown = testsupport::LoginMessage();
  unknown.SetData("msg_type", "msg_hq_bogus");
  Message(unknown);
  // This and the next requests must be dropped before the vendor is reached: none of them appears
  // in the expected calls or answers.
  CUIData noParams =
      testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1", "bad1");
  noParams.RemoveData("Params");
  Message(noParams);
  Send(zididirera::kReqTickSnapshot, "", "c1", "bad2");
  Send(42, "600000:17", "c1", "bad3");
  // Runs on a thread that is not the host's, which is why the log shows this login under "vendor".
  // The join completes it before the unsubscriptions, so the order of calls is fixed.
  std::thread([this] { vendor.Reconnect(); }).join();
  Send(zididirera::kReqUnsubscribe, "600000:17", "c1", "u1");
  Send(zididirera::kReqUnsubscribe, "600000:17", "c2", "u2");

  // Both subscriptions of one instrument reach the vendor, but the two unsubscriptions make a
  // single call. After the new connection the plug-in logs in and subscribes again, with 2 in
  // place of 6, and does not fetch the code lists a second time.
  EXPECT_EQ(Calls(vendor.Calls()),
            "TdsCreateInstance()\n" + LoginCalls() +                                   // refused
                LoginCalls() + "TdsGetTickStock(7,USHA,(600000),0)\nTdsFreeMem()\n" +  // s1
                LoginCalls() + CodeListCalls() +                                       // s2 logs in
                "TdsGetTickStock(7,USZA,(000001),0)\nTdsFreeMem()\n"
                "TdsGetTickStock(7,USHA,(600000),0)\nTdsFreeMem()\n"  // s3
                "TdsSubScribe(7,6,3,USHA,(600000))\nTdsSubScribe(7,6,3,USHA,(600000))\n" +
                LoginCalls() + "TdsSubScribe(7,2,3,USHA,(600000))\n" +  // the new connection
                "TdsSubScribe(7,6,4,USHA,(600000))\n");

  // Answers to snapshot requests are compared in the order they came. The pushed quotes go to two
  // clients in no promised order, so they are collected in a set.
  std::vector<std::string> snapshots;
  std::set<std::string> pushed;
  for (const CUIData& response : RecordingHost::Get().Responses()) {
    if (response.GetDataLong("DATATYPE") == zididirera::kDataPushedQuote) {
      pushed.insert(Describe(response));
    } else {
      snapshots.push_back(Describe(response));
    }
  }
  const std::string snapshotKeys =
      "DATATYPE,IsLast,MapData,REQTYPE,Request,SrcServer,Table,TableIndex,To,UUID,thread_name";
  // The prices and volumes come from the same market, code and seed as the scripted snapshots
  // above, and to_string formats them as Describe does.
  EXPECT_EQ(snapshots,
            (std::vector<std::string>{
                snapshotKeys + " DATATYPE=2032 REQTYPE=1066 To=c1 UUID=s2 Topic= row=000001:33/" +
                    std::to_string(testsupport::MakeSnapshotValues("USZA", "000001", 2).d10) + "/" +
                    std::to_string(testsupport::MakeSnapshotValues("USZA", "000001", 2).int1),
                snapshotKeys + " DATATYPE=2032 REQTYPE=1066 To=c1 UUID=s3 Topic= row=600000:17/" +
                    std::to_string(testsupport::MakeSnapshotValues("USHA", "600000", 1).d10) + "/" +
                    std::to_string(testsupport::MakeSnapshotValues("USHA", "600000", 1).int1)}));
  const testsupport::PushValues pushedValues = testsupport::MakePushValues("USHA", "600000", 3);
  // Begins after "UUID=" because a pushed quote answers no request and has an empty UUID; its
  // Topic names the instrument instead.
  const std::string pushedRow = " Topic=600000:17 row=600000:17/" +
                                std::to_string(pushedValues.d10) + "/" +
                                std::to_string(pushedValues.int1);
  const std::string pushedKeys =
      "DATATYPE,FundToken,IsLast,MapData,REQTYPE,RawData,SrcServer,Table,TableIndex,To,"
      "Topic,TraceID,UUID,thread_name";
  EXPECT_EQ(pushed, (std::set<std::string>{
                        pushedKeys + " DATATYPE=2106 REQTYPE=1 To=c1 UUID=" + pushedRow,
                        pushedKeys + " DATATYPE=2106 REQTYPE=1 To=c2 UUID=" + pushedRow}));

  // Read straight from the plug-in: a status message would add a response of its own.
  const diagnostics::LogStatus log = CZiDidiReraAccess::Diagnostics(plugin).Status().log;
  if (!GetParam()) {
    EXPECT_EQ(log.state, diagnostics::LogState::kOff);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    return;
  }
  EXPECT_EQ(log.state, diagnostics::LogState::kWriting);
  const std::string path = LogPath();
  // The texts include the padding between columns, so each pins the level and the role along with
  // the message: the first login is under "host", the one after the reconnection under "vendor".
  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"INFO  host     vendor library loaded: path="},
           {"ERROR host     login refused: status=-1"},
           {"INFO  host     request ignored: not logged in: id=s1 from=c1 reqtype=1066"},
           {"INFO  host     logged in: status=0"},
           {"INFO  host     code lists fetched: USHA=2 USHB=0", "USZA=1"},
           {"DEBUG host     request: id=s3 from=c1 reqtype=1066 resolved=USHA(600000)"},
           {"INFO  host     message ignored: unknown msg_type: ", "msg_type=msg_hq_bogus"},
           {"INFO  host     request ignored: no Params: id=bad1 from=c1 reqtype=1066"},
           {"INFO  host     request ignored: no codes: id=bad2 from=c1 reqtype=1066"},
           {"INFO  host     request ignored: unknown REQTYPE: id=bad3 from=c1 reqtype=42"},
           {"INFO  vendor   connection callback"},
           {"INFO  vendor   logged in: status=0"},
           {"INFO  vendor   resubscribed: instruments=1 markets=1"},
           {"INFO  host     unsubscribed: id=u2 from=c2 instruments=1"}}) {
    EXPECT_TRUE(LogHasLine(path, line));
  }
}

INSTANTIATE_TEST_SUITE_P(Log, SessionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // The name also ends up in LogPath(), which gives the two runs
                           // different files.
                           return param.param ? "Debug" : "Off";
                         });

// --- Each failure reaches the status and the log with its cause.

struct FailureCase {
  const char* name;
  std::string vendorSection;                     // the settings' [vendor] section
  // Empty when the fake vendor needs no change. It must run before the plug-in is built, since a
  // missing library or function has to be missing from the start.
  std::function<void(FakeVendor&)> script = {};  // before the plug-in is built
  bool settingsGone = false;                     // the settings file is gone by the login
  // Sent in the request that follows the login. With "60(0000:17,:17,600000:17" the first code has
  // a bracket and the second is empty, so the log reports refused=2 and first=60(0000:17, while
  // the third is still good.
  const char* codes = "600000:17";
  // Figures of the status (read as text) and what each holds.
  std::vector<std::pair<const char*, std::string>> status = {};
  // Lines of the log, each by texts it holds.
  std::vector<std::vector<std::string>> log = {};
};

// GoogleTest finds this by the argument's type and prints the case's name; without it, it would
// dump the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string VendorSection(const std::string& password = "password = secret\n",
                          const std::string& endpoint2 = "192.0.2.10") {
  return "[vendor]\naccount = acct\n" + password +
         "endpoint1 = quotes.example.net\nendpoint2 = " + endpoint2 + "\nendpoint3 = 192.0.2.11\n";
}

// Where the plug-in looks for the vendor library: beside itself (here, the test
// program), then by name.
std::string LookedFor() {
  // A static object of this program, so its address leads ModuleFolderOf to the program's own
  // folder.
  static const char anchor = 0;
  // Two places joined by a newline, in the order tried: the full path, then the bare name.
  return platform::ModuleFolderOf(&anchor) + tds::kLibraryName + "\n" + tds::kLibraryName;
}

class FailureTest : public testsupport::PluginTest,
                    public ::testing::WithParamInterface<FailureCase> {
 protected:
  // The log section is added here and not in kFailures, because that table is built before a test
  // runs and LogPath() needs a running one.
  FailureTest() : PluginTest(GetParam().vendorSection + DiagnosticsSection(), GetParam().script) {}
};

TEST_P(FailureTest, ReachesTheStatusAndTheLogWithItsCause) {
  const FailureCase& c = GetParam();
  // Done after the plug-in was built, so the log's settings have been read already and the failure
  // at login can still be written.
  if (c.settingsGone) ::vendor::SetSettingsPathForTesting(::testing::TempDir() + "zdr-none.ini");
  CUIData login = testsupport::LoginMessage();
  plugin.OnHostMessage("src", login);
  // Follows whatever the login did, so the log also shows how a request is treated in that state,
  // as in "request ignored: no vendor library: id=r1".
  Send(zididirera::kReqTickSnapshot, c.codes, "c1", "r1");
  const CUIData status = AskStatus(plugin);
  // AskStatus gives empty figures when no single answer came; stopping here keeps that from
  // showing as many wrong values.
  ASSERT_FALSE(status.GetDataString("version").empty()) << "no status answer";
  for (const auto& [key, holds] : c.status) {
    // Looks for a part of the value, as some reasons go on with a path that differs between
    // machines.
    EXPECT_NE(status.GetDataString(key).find(holds), std::string::npos)
        << key << " is \"" << status.GetDataString(key) << "\", not holding \"" << holds << "\"";
  }
  for (const std::vector<std::string>& line : c.log) EXPECT_TRUE(LogHasLine(LogPath(), line));
  // The password of the settings, in the status or anywhere in the log.
  EXPECT_EQ(status.ToJson().find("secret"), std::string::npos) << status.ToJson();
  // Runs after the expected lines have been waited for, so the log is known to hold the login's
  // outcome by then.
  for (const std::string& line : diagtest::ReadLines(LogPath())) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// The settings' lines: 1 [vendor], 2 account, 3 password, 4 to 6 the endpoints.
const FailureCase kFailures[] = {
    {"WrongPassword",
     VendorSection(),
     [](FakeVendor& v) { v.SetLoginStatus(-1); },
     false,
     "600000:17",
     {{"logged_in", "0"},
      {"login_outcome", "refused"},
      {"login_status", "-1"},
      {"login_reason", "the vendor refused the login: status -1"}},
     {{"ERROR host     login refused: status=-1"}}},
    {"NoLoginResult",
     VendorSection(),
     [](FakeVendor& v) { v.SetLoginResultNull(true); },
     false,
     "600000:17",
     {{"login_outcome", "refused"}, {"login_reason", "the vendor gave no login result"}},
     {{"ERROR host     login refused: result=none"}}},
    {"EndpointNotIPv4",
     VendorSection("password = secret\n", "localhost"),
     {},
     false,
     "600000:17",
     {{"login_outcome", "stopped"}, {"login_reason", "settings: line 5: endpoint2 is not dotted"}},
     {{"ERROR host     login stopped: reason=\"settings: line 5: endpoint2 is not dotted IPv4\""}}},
    {"NoPassword",
     VendorSection(""),
     {},
     false,
     "600000:17",
     {{"login_outcome", "stopped"}, {"login_reason", "settings: missing key password"}},
     {{"login stopped: reason=\"settings: missing key password\""}}},
    {"SettingsGone",
     VendorSection(),
     {},
     true,
     "600000:17",
     {{"login_outcome", "stopped"}, {"login_reason", "settings: no file "}},
     {{"ERROR host     login stopped: reason=\"settings: no file ", "zdr-none.ini"}}},
    {"VendorLibraryMissing",
     VendorSection(),
     [](FakeVendor& v) { v.library.present = false; },
     false,
     "600000:17",
     {{"vendor_loaded", "0"},
      {"vendor_looked", LookedFor()},
      {"login_reason", "no vendor library"}},
     {{"ERROR host     vendor library not found: looked=", tds::kLibraryName},
      {"INFO  host     request ignored: no vendor library: id=r1 from=c1 reqtype=1066"}}},
    {"FunctionMissing",
     VendorSection(),
     [](FakeVendor& v) { v.Remove(tds::kGetTickStock); },
     false,
     "600000:17",
     {{"vendor_loaded", "1"}, {"vendor_missing", "TdsGetTickStock"}},
     {{"ERROR host     vendor function missing: name=TdsGetTickStock"}}},
    {"NoInstance",
     VendorSection(),
     [](FakeVendor& v) { v.Remove(tds::kCreateInstance); },
     false,
     "600000:17",
     {{"vendor_missing", "TdsCreateInstance"}},
     {{"ERROR host     vendor instance not created"},
      {"INFO  host     request ignored: no vendor library: id=r1 from=c1"}}},
    {"UnknownCode",
     VendorSection(),
     {},
     false,
     "999999",
     {{"logged_in", "1"}, {"login_outcome", "logged_in"}, {"login_reason", ""}},
     {{"INFO  host     request ignored: no code resolved: id=r1 from=c1 reqtype=1066"}}},
    {"HostileCodes",
     VendorSection(),
     {},
     false,
     "60(0000:17,:17,600000:17",
     {{"logged_in", "1"}},
     {{"INFO  host     codes refused: id=r1 from=c1 reqtype=1066 refused=2 first=60(0000:17"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a new case must keep to them.
                           return std::string(param.param.name);
                         });

// --- The status message.

class StatusTest : public testsupport::LoggedInTest {};

TEST_F(StatusTest, AnswersAtOnceWithOneResponseToTheClientAndAsksTheVendorNothing) {
  // Drops anything recorded during the fixture's login, so the one response counted below is the
  // status answer.
  RecordingHost::Get().Clear();
  CUIData request = StatusRequest("desk-9", "42");
  EXPECT_EQ(plugin.OnHostMessage("src", request), 0);
  const std::vector<CUIData> responses = RecordingHost::Get().Responses();
  ASSERT_EQ(responses.size(), 1u);
  const CUIData& response = responses[0];
  // REQTYPE and Topic are empty because the answer has no such keys, and there is no row because
  // the figures travel under Status and not in a Table.
  EXPECT_EQ(Describe(response),
            "DATATYPE,IsLast,MapData,SrcServer,Status,TableIndex,To,UUID,thread_name "
            "DATATYPE=2090 REQTYPE= To=desk-9 UUID=42 Topic=");
  EXPECT_EQ(response.GetDataString("SrcServer"), kResponseServerName);
  EXPECT_EQ(response.GetDataString("thread_name"), kResponseThreadName);
  // The list must be empty, so the figures come from what the plug-in already holds. Asking the
  // vendor could block when the feed is stuck.
  EXPECT_TRUE(vendor.Calls().empty());
  CUIData figures;
  ASSERT_TRUE(response.GetDataShared("Status", figures));
  EXPECT_EQ(figures.GetDataString("version"), ZIDIDIRERA_VERSION_STRING);
  EXPECT_TRUE(figures.GetDataBool("logged_in"));
  EXPECT_EQ(figures.GetDataString("log_state"), "off");
}

// Instruments with a subscriber and distinct subscribers, as subscriptions come and go.
TEST_F(StatusTest, CountsSubscribedInstrumentsAndClients) {
  // Repeating B's subscription changes nothing. When A leaves both, 000001 has no subscriber and
  // 600000 still has B, hence 1 and 1. B then leaves 000001, which it does not hold, and the
  // counts stay; its last step brings both to 0.
  const struct {
    long reqType;
    const char* codes;
    const char* from;
    long instruments, clients;
  } steps[] = {
      {zididirera::kReqSubscribe, "600000:17,000001:33", "A", 2, 1},
      {zididirera::kReqSubscribe, "600000:17", "B", 2, 2},
      {zididirera::kReqSubscribe, "600000:17", "B", 2, 2},
      {zididirera::kReqUnsubscribe, "600000:17,000001:33", "A", 1, 1},
      {zididirera::kReqUnsubscribe, "000001:33", "B", 1, 1},
      {zididirera::kReqUnsubscribe, "600000:17", "B", 0, 0},
  };
  for (const auto& step : steps) {
    Send(step.reqType, step.codes, step.from);
    const CUIData status = AskStatus(plugin);
    EXPECT_EQ(status.GetDataLong("subscribed_instruments"), step.instruments)
        << step.reqType << " " << step.codes << " " << step.from;
    EXPECT_EQ(status.GetDataLong("subscribed_clients"), step.clients)
        << step.reqType << " " << step.codes << " " << step.from;
  }
  // The same counts as one line of text. The table above ended at zero, so A alone gives two
  // instruments and one client.
  diagnostics::CFigures figures;
  Send(zididirera::kReqSubscribe, "600000:17,000001:33", "A");
  CZiDidiReraAccess::AddFigures(plugin, figures);
  EXPECT_EQ(figures.Text(), "subscribed_instruments=2 subscribed_clients=1 logged_in=1");
}

// A push is counted when it comes, and what the response thread sent and keeps once it
// has flushed.
TEST_F(StatusTest, CountsPushesAndWhatTheResponseThreadSends) {
  vendor.SetSnapshot("USHA", Snapshot("USHA", "600000", 1), 1);
  Send(zididirera::kReqSubscribe, "600000:17", "A");
  Send(zididirera::kReqSubscribe, "600000:17", "B");
  Send(zididirera::kReqTickSnapshot, "600000:17", "A");
  // No push has come yet, and -1 says so; 0 would mean one that came just now.
  EXPECT_EQ(AskStatus(plugin).GetDataLong("last_push_ms"), -1);
  std::vector<unsigned char> push;
  testsupport::AppendPush(push, testsupport::MakePushValues("USHA", "600000", 2));
  testsupport::AppendPush(push, testsupport::MakePushValues("USHA", "999999", 3));  // unknown
  vendor.Push(push, 2);
  CUIData status = AskStatus(plugin);
  // Counts records, not Push calls, and includes the one for 999999, which nobody subscribed to.
  EXPECT_EQ(status.GetDataDouble("pushes"), 2);
  EXPECT_GE(status.GetDataLong("last_push_ms"), 0);
  // Sending happens after Push has returned, so the status is asked again until the quotes for
  // both A and B are counted.
  ASSERT_TRUE(diagtest::Eventually([&] {
    status = AskStatus(plugin);
    return status.GetDataDouble("responses_sent") >= 2;
  }));
  EXPECT_EQ(status.GetDataLong("responses_stored"), 2);
  EXPECT_EQ(status.GetDataDouble("host_failures"), 0);
  const diagnostics::CounterSnapshot counts = CZiDidiReraAccess::Diagnostics(plugin).Count().Read();
  // The figure counts postings to the response thread: the quote is posted once and sent twice,
  // and the unsubscribed record is not posted at all.
  EXPECT_EQ(counts.responsesPosted, 1u) << "one push of one instrument, for both clients";
  // Nothing posted is still waiting to be handled.
  EXPECT_EQ(counts.Backlog(), 0u);
}

// What a road in threw is kept, not only counted: its text and the road.
TEST_F(StatusTest, TheLastSwallowedExceptionShowsWithItsRoadIn) {
  // Empty until something has been thrown, so the texts below come from this test's own cases.
  EXPECT_EQ(AskStatus(plugin).GetDataString("last_exception"), "");
  const struct {
    diagnostics::Role road;
    std::function<int()> body;
    const char* shown;
  } cases[] = {
      {diagnostics::Role::kVendor, []() -> int { throw std::runtime_error("record cut short"); },
       "vendor: record cut short"},
      {diagnostics::Role::kHost, []() -> int { throw 42; }, "host: unknown exception"},
      {diagnostics::Role::kResponse,
       []() -> int { throw std::runtime_error(std::string(400, 'x')); }, "response: xxxxxxxx"},
  };
  for (const auto& c : cases) {
    // A body that throws makes ThroughGate return the fallback it was given, here -1. Throwing 42
    // covers what does not derive from std::exception and so has no text; the 400-character
    // message covers the length limit.
    EXPECT_EQ(ThroughGate(c.road, -1, c.body), -1);
    const std::string shown = AskStatus(plugin).GetDataString("last_exception");
    // rfind with position 0 matches only at the start, so this tests a prefix: the long message is
    // cut, and its full text cannot be expected.
    EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
    EXPECT_LE(shown.size(), kLastExceptionBytes);
  }
}

// --- The host's callback failing or throwing is counted, and reported by the log.

int g_calls = 0;
// The counter is raised only for snapshot answers, since the type is tested first. The first sees
// 0 and returns 5, the second sees 1 and throws, and the third sees 2 and reaches the recorder.
// Status answers pass through uncounted.
int FailThenThrow(const char* name, CUIData* data) {
  if (data->GetDataLong("DATATYPE") == zididirera::kDataTickSnapshot && g_calls++ < 2) {
    if (g_calls == 1) return 5;
    throw std::runtime_error("host");
  }
  return RecordingHost::Send(name, data);
}

class HostFailureTest : public testsupport::PluginTest {
 protected:
  HostFailureTest() : PluginTest(SettingsWithLog(LogPath(), "info")) {}
};

TEST_F(HostFailureTest, FailuresAndThrowsReachTheStatusAndTheLog) {
  // Puts the failing callback in the recorder's place before the login, so the three snapshot
  // answers all go through it.
  create_plugin("test-host", &FailThenThrow, nullptr, nullptr);
  LogIn();
  vendor.SetSnapshot("USHA", Snapshot("USHA", "600000", 1), 1);
  for (const char* id : {"r1", "r2", "r3"})
    Send(zididirera::kReqTickSnapshot, "600000:17", "c1", id);
  // Checked before AskStatus, whose own answer would be recorded as well.
  EXPECT_EQ(RecordingHost::Get().Responses().size(), 1u) << "the third answer";
  EXPECT_EQ(AskStatus(plugin).GetDataDouble("host_failures"), 2);
  // The returned 5 and the exception are separate kinds with separate totals in the log, one at
  // INFO and one at ERROR, while the status adds them up to 2.
  EXPECT_TRUE(LogHasLine(LogPath(), {"INFO  response host callback failed: calls=1 total=1"}));
  EXPECT_TRUE(LogHasLine(LogPath(), {"ERROR response host callback threw: calls=1 total=1"}));
}

// --- Recovery: a login that succeeds after refused ones fetches the code lists, which
// the status and the log then show.

class RecoveryTest : public testsupport::PluginTest {
 protected:
  RecoveryTest() : PluginTest(SettingsWithLog(LogPath(), "info")) {}
};

TEST_F(RecoveryTest, CodeListsFetchedAfterARefusedLoginShowInTheStatusAndTheLog) {
  vendor.SetCodeList("USHA", "(600000,600004,600009)");
  // A market for which the vendor returns no list at all, which must stay distinct from an empty
  // list: the status shows -1 and the log "none", where an empty list counts 0.
  vendor.SetCodeListNull("USHT", true);
  vendor.SetLoginStatus(-1);
  CUIData login = testsupport::LoginMessage();
  plugin.OnHostMessage("src", login);
  CUIData status = AskStatus(plugin);
  // The refused login must not have fetched anything; -1 stands for no fetch so far.
  EXPECT_EQ(status.GetDataLong("last_code_lists_ms"), -1);
  EXPECT_EQ(status.GetDataString("login_outcome"), "refused");
  vendor.SetLoginStatus(0);
  Send(zididirera::kReqTickSnapshot, "600000:17", "c1");  // logs in on the snapshot's road
  status = AskStatus(plugin);
  EXPECT_EQ(status.GetDataString("login_outcome"), "logged_in");
  EXPECT_GE(status.GetDataLong("last_code_lists_ms"), 0);
  CUIData lists;
  ASSERT_TRUE(status.GetDataShared("code_lists", lists));
  EXPECT_EQ(lists.GetDataLong("USHA"), 3);
  EXPECT_EQ(lists.GetDataLong("USHT"), -1);
  // The space after "USHA=3" ends the number, so a count such as 30 would not match.
  EXPECT_TRUE(LogHasLine(LogPath(), {"INFO  host     code lists fetched: USHA=3 ", "USHT=none"}));
}

// --- Roles: a login runs in the role of the thread that runs it.

class RoleTest : public testsupport::PluginTest {
 protected:
  RoleTest() : PluginTest(SettingsWithLog(LogPath(), "info")) {}
};

TEST_F(RoleTest, ALoginRunsAsTheVendorsOnItsThreadAndAsTheHostsAfterTheHostsCall) {
  LogIn();
  // The callback comes on a thread of its own with no host request in progress, so the login runs
  // right there, in the vendor's role.
  std::thread([this] { vendor.Reconnect(); }).join();
  EXPECT_TRUE(LogHasLine(LogPath(), {"INFO  vendor   logged in: status=0"}));
  // Inside TdsSubScribe, under the subscriptions' lock: the login waits for the host's
  // request to end and runs on its thread; the callback is logged once the lock is gone.
  bool once = true;
  vendor.SetInsideSubscribe([&] {
    // The flag is cleared before Reconnect, because the login that follows subscribes again and so
    // enters this hook a second time; without that it would reconnect over and over.
    if (std::exchange(once, false)) vendor.Reconnect();
  });
  Send(zididirera::kReqSubscribe, "600000:17", "c1");
  EXPECT_TRUE(LogHasLine(LogPath(), {"INFO  host     resubscribed: instruments=1 markets=1"}));
  // One line for each of the two reconnections, whichever thread ran the login.
  EXPECT_EQ(diagtest::LinesWith(diagtest::ReadLines(LogPath()), "connection callback").size(), 2u);
}

// --- A log that cannot be written costs nothing else.

class UnwritableLogTest : public testsupport::PluginTest {
 protected:
  // The folder does not exist, so the log file cannot be opened. The settings are otherwise the
  // usual ones, which leaves the log as the sole failure.
  UnwritableLogTest()
      : PluginTest(SettingsWithLog(::testing::TempDir() + "zdr-no-such-folder/x.log")) {}
};

TEST_F(UnwritableLogTest, StatusSaysWhyAndQuotesStillCome) {
  LogIn();
  vendor.SetSnapshot("USHA", Snapshot("USHA", "600000", 1), 1);
  Send(zididirera::kReqTickSnapshot, "600000:17", "c1");
  const CUIData status = AskStatus(plugin);
  EXPECT_EQ(status.GetDataString("log_state"), "failed");
  EXPECT_NE(status.GetDataString("log_path").find("zdr-no-such-folder"), std::string::npos);
  EXPECT_FALSE(status.GetDataString("log_reason").empty());
  // AskStatus has recorded one response of its own, so two in total shows that the snapshot was
  // answered without a log.
  EXPECT_EQ(RecordingHost::Get().Responses().size(), 2u) << "the snapshot and the status";
}

}  // namespace

namespace {

// --- The feed's state in the log: a vendor call that takes over a second, once it
// returns; the feed quiet, and moving again.

class FeedLogTest : public testsupport::PluginTest {
 protected:
  // Only the quiet time is set here. The line checked first in the test shows the delivery
  // settings in force, this one among them.
  FeedLogTest()
      : PluginTest(SettingsWithLog(LogPath(), "info") + "[delivery]\nquiet_after_ms = 200\n") {}
};

TEST_F(FeedLogTest, SlowVendorCallsAndAQuietFeedAreWritten) {
  LogIn();
  EXPECT_TRUE(LogHasLine(LogPath(), {"INFO  host     delivery: interval_ms=300 changes_only=no "
                                     "feed_state=no quiet_after_ms=200"}));
  vendor.SetSnapshot("USHA", Snapshot("USHA", "600000", 1), 1);
  Send(zididirera::kReqTickSnapshot, "600000:17", "c1");
  // Holds up the subscription for 1.3 seconds, above the limit of one second. The line can be
  // written once the call has returned and its duration is known.
  vendor.SetInsideSubscribe([] { std::this_thread::sleep_for(std::chrono::milliseconds(1300)); });
  Send(zididirera::kReqSubscribe, "600000:17", "c1");
  // Taken away so that later subscription calls are not held up too.
  vendor.SetInsideSubscribe(nullptr);
  EXPECT_TRUE(
      LogHasLine(LogPath(), {"INFO  host     slow vendor call: function=TdsSubScribe ms="}));
  // With an instrument subscribed and no push, the 200 ms run out while this waits. It must come
  // before the push below: a feed not yet reported quiet has nothing to resume from.
  EXPECT_TRUE(LogHasLine(LogPath(), {"INFO  response feed quiet: quiet_ms="}));
  std::vector<unsigned char> push;
  testsupport::AppendPush(push, testsupport::MakePushValues("USHA", "600000", 2));
  vendor.Push(push, 1);
  EXPECT_TRUE(LogHasLine(LogPath(), {"INFO  response feed resumed: quiet_ms="}));
}

}  // namespace
