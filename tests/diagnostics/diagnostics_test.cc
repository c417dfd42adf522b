// The plug-in's events as they reach the status and the log, the report of what the
// hot paths counted, and the periodic figures.
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/diagnostics/log_files.h"
#include "zididirera/plugin_api.h"

namespace {

using diagnostics::CDiagnostics;
using diagnostics::Ignored;
using diagnostics::Level;
using diagnostics::LoginOutcome;
using diagnostics::Role;
using diagtest::LinesWith;
using diagtest::ReadLines;

CUIData Message(const std::string& id, const std::string& from,
                long reqType = zididirera::kReqTickSnapshot) {
  CUIData message;
  message.SetData("msg_type", zididirera::kMsgDatafeed);
  message.SetData("REQTYPE", reqType);
  message.SetData("id", id);
  message.SetData("From", from);
  return message;
}

class DiagnosticsTest : public diagtest::LogFolderTest {
 protected:
  diagnostics::LogConfig Config(Level level = Level::kDebug) {
    diagnostics::LogConfig config;
    config.path = PathOf("zididirera.log");
    config.level = level;
    return config;
  }
  std::vector<std::string> Lines() { return ReadLines(PathOf("zididirera.log")); }
};

// Each event's line, after the timestamp. The vocabulary an operator greps for.
TEST_F(DiagnosticsTest, EachEventWritesItsLine) {
  const struct {
    std::function<void(CDiagnostics&)> event;
    const char* line;
  } cases[] = {
      {[](CDiagnostics& d) { d.VendorLoaded("/opt/host/libtds.so"); },
       "INFO  host     vendor library loaded: path=/opt/host/libtds.so"},
      {[](CDiagnostics& d) {
         d.VendorNotFound({"/opt/host/libtds.so", "libtds.so"});
       },
       "ERROR host     vendor library not found: looked=\"/opt/host/libtds.so; libtds.so\""},
      {[](CDiagnostics& d) {
         d.VendorNotFound({"/opt/host/libtds.so", "libtds.so"},
                          "/opt/host/libtds.so: wrong ELF class: ELFCLASS32 (hint: ...)");
       },
       "ERROR host     vendor library not loaded: reason=\"/opt/host/libtds.so: wrong ELF class: "
       "ELFCLASS32 (hint: ...)\" looked=\"/opt/host/libtds.so; libtds.so\""},
      {[](CDiagnostics& d) {
         d.SnapshotEmpty(Message("r4", "desk-1"), {{"USHA", "[999999]"}, {"USZA", "[123456]"}});
       },
       "INFO  host     snapshot empty: id=r4 from=desk-1 asked=\"USHA[999999] USZA[123456]\""},
      {[](CDiagnostics& d) { d.VendorFunctionMissing("TdsSubScribe"); },
       "ERROR host     vendor function missing: name=TdsSubScribe"},
      {[](CDiagnostics& d) { d.VendorNoInstance(); }, "ERROR host     vendor instance not created"},
      {[](CDiagnostics& d) { d.SettingsRead(Role::kHost, "/opt/host/zididirera.ini"); },
       "INFO  host     settings read: path=/opt/host/zididirera.ini"},
      {[](CDiagnostics& d) { d.SettingsNote(Role::kHost, "settings: line 9: level is odd"); },
       "INFO  host     settings note: reason=\"settings: line 9: level is odd\""},
      {[](CDiagnostics& d) {
         d.LoginStopped(Role::kVendor, "settings: line 4: endpoint2 is not dotted IPv4");
       },
       "ERROR vendor   login stopped: reason=\"settings: line 4: endpoint2 is not dotted IPv4\""},
      {[](CDiagnostics& d) { d.LoginTried(Role::kHost, 6); },
       "INFO  host     login tried: endpoints=6"},
      {[](CDiagnostics& d) { d.LoginRefused(Role::kHost, -1); },
       "ERROR host     login refused: status=-1"},
      {[](CDiagnostics& d) { d.LoginUnanswered(Role::kHost); },
       "ERROR host     login refused: result=none"},
      {[](CDiagnostics& d) { d.LoggedIn(Role::kVendor, 0); }, "INFO  vendor   logged in: status=0"},
      {[](CDiagnostics& d) {
         d.CodeListsFetched(Role::kHost, {{"USHA", 1520}, {"USHT", -1}});
       },
       "INFO  host     code lists fetched: USHA=1520 USHT=none"},
      {[](CDiagnostics& d) { d.ConnectionCallback(); }, "INFO  vendor   connection callback"},
      {[](CDiagnostics& d) { d.Resubscribed(Role::kVendor, 12, 2); },
       "INFO  vendor   resubscribed: instruments=12 markets=2"},
      {[](CDiagnostics& d) {
         CUIData message = Message("9", "desk 1");
         message.SetData("msg_type", "msg_hq_bogus");
         d.MessageIgnored(Ignored::kUnknownMessage, message);
       },
       "INFO  host     message ignored: unknown msg_type: id=9 from=\"desk 1\" "
       "msg_type=msg_hq_bogus"},
      {[](CDiagnostics& d) { d.MessageIgnored(Ignored::kNoVendor, Message("1", "a")); },
       "INFO  host     request ignored: no vendor library: id=1 from=a reqtype=1066"},
      {[](CDiagnostics& d) { d.MessageIgnored(Ignored::kNoParams, Message("2", "a")); },
       "INFO  host     request ignored: no Params: id=2 from=a reqtype=1066"},
      {[](CDiagnostics& d) { d.MessageIgnored(Ignored::kNoCodes, Message("3", "a")); },
       "INFO  host     request ignored: no codes: id=3 from=a reqtype=1066"},
      {[](CDiagnostics& d) { d.MessageIgnored(Ignored::kNoCodeResolved, Message("4", "a")); },
       "INFO  host     request ignored: no code resolved: id=4 from=a reqtype=1066"},
      {[](CDiagnostics& d) { d.MessageIgnored(Ignored::kUnknownType, Message("5", "a", 42)); },
       "INFO  host     request ignored: unknown REQTYPE: id=5 from=a reqtype=42"},
      {[](CDiagnostics& d) { d.MessageIgnored(Ignored::kNotLoggedIn, Message("6", "a")); },
       "INFO  host     request ignored: not logged in: id=6 from=a reqtype=1066"},
      {[](CDiagnostics& d) {
         d.Request(Message("7", "a", zididirera::kReqSubscribe),
                   {{"USHA", "(600000,600004)"}, {"USZA", "(000001)"}});
       },
       "DEBUG host     request: id=7 from=a reqtype=1607 resolved=\"USHA(600000,600004) "
       "USZA(000001)\""},
      {[](CDiagnostics& d) { d.Unsubscribed(Message("8", "a", zididirera::kReqUnsubscribe), 2); },
       "INFO  host     unsubscribed: id=8 from=a instruments=2"},
      {[](CDiagnostics& d) { d.StatusAsked(Message("s1", "a")); },
       "DEBUG host     status asked: id=s1 from=a"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(PathOf("zididirera.log"));
    {
      CDiagnostics diagnostics;
      ASSERT_TRUE(diagnostics.Start(Config()));
      c.event(diagnostics);
    }
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u) << c.line;  // opened, the event, closed
    EXPECT_EQ(lines[1].substr(25), c.line);
  }
}

TEST_F(DiagnosticsTest, EventsReachTheStatusAlsoWithTheLogOff) {
  CDiagnostics diagnostics;
  EXPECT_FALSE(diagnostics.Start(diagnostics::LogConfig()));
  diagnostics::PluginStatus status = diagnostics.Status();
  EXPECT_EQ(status.loginOutcome, LoginOutcome::kNone);
  EXPECT_EQ(status.lastLoginMs, -1);
  EXPECT_EQ(status.lastPushMs, -1);
  EXPECT_EQ(status.log.state, diagnostics::LogState::kOff);

  diagnostics.VendorNotFound({"/x/libtds.so", "libtds.so"});
  diagnostics.LoginStopped(Role::kHost, "settings: missing key password");
  status = diagnostics.Status();
  EXPECT_FALSE(status.vendorLoaded);
  EXPECT_EQ(status.vendorLooked, (std::vector<std::string>{"/x/libtds.so", "libtds.so"}));
  EXPECT_EQ(status.vendorLoadError, "");
  diagnostics.VendorNotFound({"/x/libtds.so", "libtds.so"}, "/x/libtds.so: damaged");
  EXPECT_EQ(diagnostics.Status().vendorLoadError, "/x/libtds.so: damaged");
  EXPECT_EQ(status.loginOutcome, LoginOutcome::kStopped);
  EXPECT_FALSE(status.hasLoginStatus);
  EXPECT_EQ(status.loginReason, "settings: missing key password");
  EXPECT_GE(status.lastLoginMs, 0);

  diagnostics.VendorLoaded("/x/libtds.so");
  diagnostics.VendorFunctionMissing("TdsFreeMem");
  diagnostics.LoginRefused(Role::kHost, -2);
  status = diagnostics.Status();
  EXPECT_TRUE(status.vendorLoaded);
  EXPECT_EQ(status.vendorPath, "/x/libtds.so");
  EXPECT_TRUE(status.vendorLooked.empty());
  EXPECT_EQ(status.vendorLoadError, "") << "loaded now";
  EXPECT_EQ(status.vendorMissing, std::vector<std::string>{"TdsFreeMem"});
  EXPECT_EQ(status.loginOutcome, LoginOutcome::kRefused);
  EXPECT_TRUE(status.hasLoginStatus);
  EXPECT_EQ(status.loginStatus, -2);
  EXPECT_EQ(status.loginReason, "the vendor refused the login: status -2");

  diagnostics.LoginUnanswered(Role::kVendor);
  EXPECT_FALSE(diagnostics.Status().hasLoginStatus);
  diagnostics.LoggedIn(Role::kVendor, 0);
  diagnostics.CodeListsFetched(Role::kVendor, {{"USHA", 3}, {"USZA", 4}});
  diagnostics.ConnectionCallback();
  diagnostics.Count().CountPush(5, 4, platform::MonotonicMs());
  diagnostics.Count().CountFlush(4, 10, 4);
  diagnostics.Count().CountHostCall(-1);
  diagnostics.Count().CountHostThrow();
  status = diagnostics.Status();
  EXPECT_EQ(status.loginOutcome, LoginOutcome::kLoggedIn);
  EXPECT_EQ(status.loginReason, "");
  EXPECT_GE(status.lastConnectionMs, 0);
  EXPECT_GE(status.lastCodeListsMs, 0);
  ASSERT_EQ(status.codeLists.size(), 2u);
  EXPECT_EQ(status.codeLists[1].market, "USZA");
  EXPECT_EQ(status.codeLists[1].codes, 4);
  EXPECT_GE(status.lastPushMs, 0);
  EXPECT_EQ(status.pushes, 5u);
  EXPECT_EQ(status.responsesSent, 4u);
  EXPECT_EQ(status.responsesStored, 4);
  EXPECT_EQ(status.hostFailures, 2u);
  EXPECT_TRUE(std::filesystem::is_empty(m_folder)) << "no log, no file";
}

TEST_F(DiagnosticsTest, CountedHostFailuresBecomeOneLineEach) {
  CDiagnostics diagnostics;
  ASSERT_TRUE(diagnostics.Start(Config(Level::kInfo)));
  for (int i = 0; i < 1000; ++i) diagnostics.Count().CountHostCall(1);
  for (int i = 0; i < 1000; ++i) diagnostics.Count().CountHostCall(0);
  for (int i = 0; i < 3; ++i) diagnostics.Count().CountHostThrow();
  diagnostics.Stop();
  const std::vector<std::string> lines = Lines();
  const std::vector<std::string> failed = LinesWith(lines, "host callback failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("INFO  response host callback failed: calls=1000 total=1000"),
            std::string::npos)
      << failed[0];
  const std::vector<std::string> threw = LinesWith(lines, "host callback threw");
  ASSERT_EQ(threw.size(), 1u);
  EXPECT_NE(threw[0].find("ERROR response host callback threw: calls=3 total=3"), std::string::npos)
      << threw[0];
}

TEST_F(DiagnosticsTest, PeriodicFiguresAtDebugOnly) {
  diagnostics::LogConfig config = Config(Level::kDebug);
  config.tickMs = 10;
  CDiagnostics diagnostics;
  diagnostics.Count().CountPush(5, 3, platform::MonotonicMs());
  diagnostics.Count().CountTaken(1);
  diagnostics.Count().CountFlush(3, 120, 2);
  ASSERT_TRUE(diagnostics.Start(
      config, [](diagnostics::CFigures& figures) { figures.Add("subscribed", 2); }, 50));
  ASSERT_TRUE(diagtest::Eventually([&] { return !LinesWith(Lines(), " figures: ").empty(); }));
  diagnostics.Stop();
  const std::string line = LinesWith(Lines(), " figures: ")[0];
  EXPECT_NE(line.find("DEBUG log      figures: pushes=5 responses_posted=3 backlog=2 "
                      "responses_stored=2 responses_sent=3 flushes=1 flush_max_us=120 "
                      "flush_avg_us=120 host_failures=0 host_throws=0 subscribed=2"),
            std::string::npos)
      << line;

  std::filesystem::remove(PathOf("zididirera.log"));
  config.level = Level::kInfo;
  ASSERT_TRUE(diagnostics.Start(config, diagnostics::CDiagnostics::FiguresSource(), 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  diagnostics.Stop();
  EXPECT_EQ(LinesWith(Lines(), " figures: ").size(), 0u);
}

TEST_F(DiagnosticsTest, FloodOfBadRequestsIsSummarised) {
  CDiagnostics diagnostics;
  ASSERT_TRUE(diagnostics.Start(Config(Level::kInfo)));
  const CUIData message = Message("1", "flood");
  for (int i = 0; i < 100000; ++i) diagnostics.MessageIgnored(Ignored::kNoParams, message);
  diagnostics.Stop();
  const std::vector<std::string> lines = LinesWith(Lines(), "request ignored: no Params");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_NE(lines.back().find("no Params: and 99990 more like this in "), std::string::npos)
      << lines.back();
}

}  // namespace
