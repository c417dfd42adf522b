// quote-host's reading of the plug-in's status: the responses are made by the
// plug-in's own builder, so that the two agree on every key.
#include "host/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/status.h"
#include "host/board.h"
#include "zididirera/plugin_api.h"

namespace {

using diagnostics::LoginOutcome;

// A baseline that the tests copy and then spoil in one or two fields, so each case differs from a
// working plug-in only in what it names. Fields left unset here keep their defaults, and some
// checks rely on that, such as the connection callback that never came. The log is deliberately in
// a failed state.
diagnostics::PluginStatus LoggedIn() {
  diagnostics::PluginStatus s;
  s.vendorLoaded = true;
  s.vendorPath = "/opt/host/libtds.so";
  s.loggedIn = true;
  s.loginOutcome = LoginOutcome::kLoggedIn;
  s.hasLoginStatus = true;
  s.lastLoginMs = 1200;
  s.lastPushMs = 240;
  s.lastCodeListsMs = 1100;
  // A count of -1 marks a list that was not obtained; the table prints it as "none" and not as a
  // number.
  s.codeLists = {{"USHA", 1520}, {"USHT", -1}};
  s.subscribedInstruments = 2;
  s.subscribedClients = 1;
  s.responsesStored = 2;
  // Too large for 32 bits, so a narrowing anywhere between the builder, the reader and the table
  // would show.
  s.pushes = 5000000000ull;
  s.responsesSent = 38;
  s.log = {diagnostics::LogState::kFailed, "/opt/host/zdr.log", "Permission denied"};
  return s;
}

// The builder takes the request as well as the status, so a small one with a sender and an id is
// made up for it.
CUIData Response(const diagnostics::PluginStatus& status) {
  CUIData request, response;
  request.SetData("From", "desk");
  request.SetData("id", "desk-1");
  diagnostics::FillStatusResponse(status, request, response);
  return response;
}

// The expectation is not fatal: if the reading fails, the test is marked failed but the caller
// still gets the report and goes on with it.
host::StatusReport Read(const diagnostics::PluginStatus& status) {
  host::StatusReport report;
  EXPECT_TRUE(host::ReadStatus(Response(status), report));
  return report;
}

// Every line gets its newline, the last one too, so an expected text ending in "\n" also proves
// that nothing follows it on that line.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(HostStatus, ReadsWhatThePluginWrites) {
  const host::StatusReport s = Read(LoggedIn());
  EXPECT_FALSE(s.version.empty());
  EXPECT_TRUE(s.vendorLoaded);
  EXPECT_EQ(s.vendorPath, "/opt/host/libtds.so");
  EXPECT_TRUE(s.loggedIn);
  EXPECT_EQ(s.loginOutcome, "logged_in");
  EXPECT_TRUE(s.hasLoginStatus);
  EXPECT_EQ(s.lastLoginMs, 1200);
  // The baseline never sets this age; -1 stands for "never happened" and must survive the trip
  // through the response.
  EXPECT_EQ(s.lastConnectionMs, -1);
  EXPECT_EQ(s.lastPushMs, 240);
  // Fatal, because the next check indexes the list and would read past its end if it came back
  // empty.
  ASSERT_EQ(s.codeLists.size(), 2u);
  // The outer parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(s.codeLists[0], (std::pair<std::string, long>("USHA", 1520)));
  EXPECT_EQ(s.pushes, 5e9);
  EXPECT_EQ(s.logState, "failed");
  EXPECT_EQ(s.logReason, "Permission denied");

  // Starts from a default status, so the two lists are the only content and the absence of a login
  // status is read back as false.
  diagnostics::PluginStatus missing;
  missing.vendorLooked = {"/opt/host/libtds.so", "libtds.so"};
  missing.vendorMissing = {"TdsLogin", "TdsFreeMem"};
  const host::StatusReport m = Read(missing);
  EXPECT_EQ(m.vendorLooked, missing.vendorLooked);
  EXPECT_EQ(m.vendorMissing, missing.vendorMissing);
  EXPECT_FALSE(m.hasLoginStatus);

  // A response of another DATATYPE must be refused before anything is written: the caller's report
  // keeps what it held.
  host::StatusReport untouched;
  untouched.version = "kept";
  CUIData quote;
  quote.SetData("DATATYPE", zididirera::kDataPushedQuote);
  EXPECT_FALSE(host::ReadStatus(quote, untouched));
  EXPECT_EQ(untouched.version, "kept");
}

TEST(HostStatus, TableShowsEachFigure) {
  const std::string table = Join(host::StatusTable(Read(LoggedIn())));
  // Each row is searched for on its own, so the order of the rows is not checked. Ages are rounded
  // to a tenth of a second: 240 ms gives 0.2 s.
  for (const char* row : {
           "ZiDidiRera plug-in status\n",
           "  vendor library        loaded from /opt/host/libtds.so\n",
           "  vendor functions      all found\n",
           "  logged in             yes\n",
           "  last login            logged in (vendor status 0), 1.2 s ago\n",
           "  connection callback   never\n",
           "  last push             0.2 s ago\n",
           "  code lists            fetched 1.1 s ago: USHA 1520 USHT none\n",
           "  subscriptions         2 instruments, 1 clients\n",
           "  responses             2 stored, 38 sent, 0 host callback failures\n",
           "  pushes                5000000000 records\n",
           "  log                   failed /opt/host/zdr.log: Permission denied\n",
       }) {
    EXPECT_NE(table.find(row), std::string::npos) << "missing " << row << "in\n" << table;
  }
  diagnostics::PluginStatus s;
  // The second path holds an escape byte, which would start a control sequence on a terminal. The
  // table must print it as "?" and leave the rest of the path as it is.
  s.vendorLooked = {"/opt/host/libtds.so", "lib\x1b[2Jtds.so"};
  s.loginOutcome = LoginOutcome::kStopped;
  s.loginReason = "settings: no file /opt/host/zididirera.ini";
  const std::string stopped = Join(host::StatusTable(Read(s)));
  EXPECT_NE(stopped.find("  vendor library        not found; looked at:\n"
                         "                          /opt/host/libtds.so\n"
                         "                          lib?[2Jtds.so\n"),
            std::string::npos)
      << stopped;
  // The newline straight after the reason shows that a stopped login is given without an age.
  EXPECT_NE(stopped.find("  last login            stopped: settings: no file "
                         "/opt/host/zididirera.ini\n"),
            std::string::npos)
      << stopped;
  EXPECT_NE(stopped.find("  log                   off\n"), std::string::npos) << stopped;
  // The list of missing functions is empty here just as in the baseline, where it reads "all
  // found"; without a loaded library the same empty list must read differently.
  EXPECT_NE(stopped.find("  vendor functions      none looked up (no vendor library)\n"),
            std::string::npos)
      << "no function of a library that is not there is found: " << stopped;
  // The same status with a load error added: the error now takes the place of "not found", and the
  // paths move under a heading of their own.
  s.vendorLoadError = "/opt/host/libtds.so: file too short (hint: a damaged file)";
  const std::string unloadable = Join(host::StatusTable(Read(s)));
  EXPECT_NE(unloadable.find("  vendor library        not loaded: /opt/host/libtds.so: file too "
                            "short (hint: a damaged file)\n"
                            "                        looked at:\n"
                            "                          /opt/host/libtds.so\n"),
            std::string::npos)
      << unloadable;
}

// The cases sit at the edges of the units: tenths of a second below 60000 ms, whole minutes below
// 3600000 ms, then tenths of an hour. Minutes are rounded, so 3599000 ms, or 59.98 minutes, reads
// "60 min ago". Any real age, even 0, differs from -1, which is "never".
TEST(HostStatus, AgesReadForPeople) {
  const struct {
    double ms;
    const char* text;
  } cases[] = {{-1, "never"},          {0, "0.0 s ago"},     {460, "0.5 s ago"},
               {59949, "59.9 s ago"},  {60000, "1 min ago"}, {3599000, "60 min ago"},
               {3600000, "1.0 h ago"}, {9e7, "25.0 h ago"}};
  for (const auto& c : cases) EXPECT_EQ(host::AgoText(c.ms), c.text) << c.ms;
}

// What quote-host says when nothing came, for each state of the plug-in.
TEST(HostStatus, NamesTheCauseOfNoAnswer) {
  const std::string ini = "/opt/host/zididirera.ini";
  diagnostics::PluginStatus noVendor;
  noVendor.vendorLooked = {"/opt/host/libtds.so", "libtds.so"};
  // Still logged in, so this case also shows that a missing function is named ahead of the
  // logged-in explanation.
  diagnostics::PluginStatus lacking = LoggedIn();
  lacking.vendorMissing = {"TdsGetTickStock"};
  diagnostics::PluginStatus refused = LoggedIn();
  refused.loggedIn = false;
  refused.loginOutcome = LoginOutcome::kRefused;
  refused.loginReason = "the vendor refused the login: status -1";
  diagnostics::PluginStatus badSettings = refused;
  badSettings.loginOutcome = LoginOutcome::kStopped;
  badSettings.loginReason = "settings: line 6: endpoint2 is not dotted IPv4";
  // Keeps the reason copied from the refused login; the outcome alone must decide that no login
  // was tried.
  diagnostics::PluginStatus neverTried = refused;
  neverTried.loginOutcome = LoginOutcome::kNone;
  // The outcome still says logged in while the session flag is off; that pair is what tells a lost
  // session from a refused login. The 1200 ms of the baseline become the "1.2 s ago" in the text.
  diagnostics::PluginStatus lost = LoggedIn();
  lost.loggedIn = false;
  const struct {
    const char* name;
    diagnostics::PluginStatus status;
    // True only for the missing library and the bad settings. A refusal, a lost session or a login
    // not yet tried leaves it false.
    bool cannotSucceed;
    std::vector<std::string> mentions;
  } cases[] = {
      {"no vendor library",
       noVendor,
       true,
       {"the plug-in found no vendor library (libtds); it looked at:\n    /opt/host/libtds.so\n"
        "    libtds.so"}},
      {"a vendor function missing",
       lacking,
       false,
       {"the vendor library /opt/host/libtds.so lacks TdsGetTickStock"}},
      {"refused",
       refused,
       false,
       {"the vendor refused the login: status -1\n  Check the account and password in " + ini}},
      {"bad settings",
       badSettings,
       true,
       {"the login stopped before the vendor: settings: line 6: endpoint2 is not dotted IPv4\n",
        "  The plug-in reads the vendor account from " + ini + ". Write it like this:\n",
        "    [vendor]\n"}},
      {"never tried", neverTried, false, {"the plug-in has not tried to log in"}},
      {"session lost",
       lost,
       false,
       {"the plug-in lost its vendor session (last logged in 1.2 s ago)"}},
      {"logged in",
       LoggedIn(),
       false,
       {"the plug-in is logged in, but the vendor answered none of these codes:\n"
        "  no quote for 999999:17: the vendor knows no code 999999 in USHA\n"
        "  no quote for 123456: the vendor sent nothing for it (no market's code list holds it, "
        "or the vendor has no quote for it; the plug-in's log tells which)"}},
  };
  for (const auto& c : cases) {
    const host::StatusReport report = Read(c.status);
    EXPECT_EQ(host::LoginCannotSucceed(report), c.cannotSucceed) << c.name;
    // One code with a market and one without, since the logged-in case expects a separate line for
    // each.
    const std::string cause = host::NoAnswerCause(report, "999999:17,123456", ini);
    for (const std::string& text : c.mentions) {
      EXPECT_NE(cause.find(text), std::string::npos) << c.name << ": " << cause;
    }
  }
}

// The explanation depends on how the code is written and on what the status tells. With no status
// (a null pointer) it stays general, yet a number that is no market is named even then. A code
// without a market needs the code lists, so its text changes when they were never fetched.
TEST(HostStatus, SaysWhyACodeGotNoQuote) {
  const host::StatusReport loggedIn = Read(LoggedIn());
  diagnostics::PluginStatus unfetched = LoggedIn();
  // Both the age and the lists are cleared while the login stays good, so only the missing lists
  // can account for the different text.
  unfetched.lastCodeListsMs = -1;
  unfetched.codeLists.clear();
  const host::StatusReport noLists = Read(unfetched);
  const struct {
    const char* code;
    const host::StatusReport* status;
    const char* text;
  } cases[] = {
      {"999999:17", nullptr, "no quote for 999999:17 (unknown code or market?)"},
      {"999999:99", nullptr, "no quote for 999999:99: 99 is no market number (16 to 22, 32 to 37)"},
      {"999999:33", &loggedIn, "no quote for 999999:33: the vendor knows no code 999999 in USZA"},
      {"999999", nullptr, "no quote for 999999 (unknown code or market?)"},
      {"999999", &loggedIn,
       "no quote for 999999: the vendor sent nothing for it (no market's code list holds it, or "
       "the vendor has no quote for it; the plug-in's log tells which)"},
      {"600000", &noLists,
       "no quote for 600000: a code without its market is looked up in the code lists, which "
       "the plug-in has not fetched; give the market too (code:number)"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::NoQuoteText(c.code, c.status), c.text);
}

TEST(HostStatus, BoardHeaderShowsTheConnectionAndTheAgeOfTheLastPush) {
  host::CQuoteBoard board;
  host::BoardView view;
  view.now = 1.0;
  EXPECT_NE(board.Render(view)[0].find("  connection unknown (no status)  "), std::string::npos)
      << board.Render(view)[0];
  // The second argument is the time of arrival, in seconds on the same clock as the view's now.
  board.Take(Response(LoggedIn()), 1.0);
  EXPECT_EQ(board.Responses(), 0) << "a status is no quote response";
  EXPECT_EQ(board.Statuses(), 1);
  view.now = 2.5;  // the push was 0.24 s old when the status came, 1.5 s before
  // The age goes on growing between statuses: 0.24 s plus 1.5 s makes 1.74 s, shown as 1.7.
  EXPECT_NE(board.Render(view)[0].find("  logged in, last push 1.7 s ago  responses 0"),
            std::string::npos)
      << board.Render(view)[0];

  // The outcome still reads logged in here, so the header must go by the session flag and the
  // reason. The newer status replaces the one taken before. The view's now stays at 2.5, earlier
  // than this arrival at 3.0, which does not matter because the expected text holds no age.
  diagnostics::PluginStatus refused = LoggedIn();
  refused.loggedIn = false;
  refused.loginReason = "the vendor refused the login: status -1";
  board.Take(Response(refused), 3.0);
  EXPECT_NE(
      board.Render(view)[0].find("  not logged in: the vendor refused the login: status -1  "),
      std::string::npos)
      << board.Render(view)[0];
}

}  // namespace
