// quote-host and sample_host run from the outside against the simulated vendor. Each
// test copies the programs, the plug-in, the SDK and the simulator into a folder of its
// own, so that its settings file (or the lack of one) is its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/host/json_reader.h"
#include "tests/host/process_runner.h"
#include "zididirera/plugin_api.h"

namespace {

namespace fs = std::filesystem;
using hosttest::JsonValue;
using hosttest::ProgramResult;

using hosttest::kHostFile;
using hosttest::kPluginFile;
using hosttest::kSampleFile;
using hosttest::kSdkFile;
using hosttest::kVendorFile;

// An empty variable counts as unset. The result is a copy, so it does not depend on the
// environment staying as it is.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The account the simulator accepts: its own settings, else its defaults.
std::string SimAccount() { return EnvOr("TDS_SIM_ACCOUNT", "sim-account"); }
// The simulator runs inside the started programs, which inherit this process's environment, so a
// variable set for the tests reaches both sides. The tests also search the output for this value
// to prove that it does not leak.
std::string SimPassword() { return EnvOr("TDS_SIM_PASSWORD", "sim-secret"); }

// Gives each test a fresh folder named after it, with its own copies of the programs and
// libraries. Nothing is deleted afterwards, so the files of a failed test can be looked at until
// its next run.
class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address of a static in this test program leads to the folder the test program lies in,
    // which is where the build puts the other programs and libraries too.
    static const char anchor = 0;
    const fs::path bin = fs::path(platform::ModuleFolderOf(&anchor));
    ASSERT_FALSE(bin.empty());
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised tests have slashes in their names, which would make nested folders:
    // "Cases/HostProgramErrorTest" becomes "Cases-HostProgramErrorTest".
    for (char& c : name) c = (c == '/') ? '-' : c;
    const fs::path folder = bin / "host-tests" / name;
    // Leftovers of an earlier run would change results: a settings file would spoil the case that
    // needs none, and an old log would mix with the new one.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* file : {kHostFile, kSampleFile, kPluginFile, kSdkFile, kVendorFile}) {
      fs::copy_file(bin / file, folder / file, fs::copy_options::overwrite_existing);
    }
    // Appending an empty path adds the trailing separator. File names are joined to m_folder with
    // a plain +, so without it they would run into the folder's name.
    m_folder = (folder / "").string();
  }

  void WriteSettings(const std::string& password, const std::string& endpoint2 = "192.0.2.10") {
    // Binary mode keeps the CRLF line ends as written; text mode on Windows would turn each into
    // CR CR LF.
    std::ofstream ini(m_folder + "zididirera.ini", std::ios::binary);
    ini << "; written by the host tests\r\n"
        << "[vendor]\r\n"
        << "account   = " << SimAccount() << "\r\n"
        << "password  = " << password << "\r\n"
        << "endpoint1 = quotes.sim.invalid\r\n"
        << "endpoint2 = " << endpoint2 << "\r\n"
        << "endpoint3 = 192.0.2.11\r\n";
  }

  // Runs a program of this test's folder, quote-host unless told otherwise. The captured output is
  // kept in the same folder, so tests do not overwrite each other's. With an outTarget the
  // result's `out` is empty and only the exit code and standard error can be checked.
  ProgramResult Run(const std::vector<std::string>& args, const char* program = kHostFile,
                    const std::string& outTarget = "") {
    return hosttest::RunProgram(m_folder + program, args, m_folder, outTarget);
  }

  std::string m_folder;  // with a trailing separator
};

void ExpectNoSecret(const ProgramResult& run, const std::string& password) {
  // An empty string is found at position 0 of any text, so without this the case with no password
  // would fail every time.
  if (password.empty()) return;
  EXPECT_EQ(run.out.find(password), std::string::npos) << "password on standard output";
  EXPECT_EQ(run.err.find(password), std::string::npos) << "password on standard error";
}

// Splits at newlines and drops them. A last piece without a newline is kept, and a final newline
// adds no empty line: "a\nb" gives two lines, "a\n" one, and "" none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A quote table of a response: its column names and its rows.
struct Table {
  std::vector<std::string> columns;
  // Points into the response given to ReadTable, which must therefore outlive this table.
  const JsonValue* rows = nullptr;

  // Looks a cell up by field id rather than by position. Where an id names two columns, the first
  // one wins. The row is not checked, so it must be below RowCount.
  const JsonValue& Cell(std::size_t row, const std::string& id) const {
    // The answer for an id that has no column. It is a null value like that of an empty cell, and
    // static so that the returned reference stays valid.
    static const JsonValue none;
    for (std::size_t col = 0; col < columns.size(); ++col) {
      if (columns[col] == id) return rows->items[row].items.at(col);
    }
    return none;
  }
  std::size_t RowCount() const { return rows != nullptr ? rows->items.size() : 0; }
};

// Fails when the table, its columns or its rows are missing, or when a row is not as wide as the
// column list. Column names are appended, so `out` must be a fresh Table.
bool ReadTable(const JsonValue& response, Table& out) {
  const JsonValue* table = response.Find("Table");
  if (table == nullptr) return false;
  const JsonValue* columns = table->Find("columns");
  out.rows = table->Find("rows");
  if (columns == nullptr || out.rows == nullptr) return false;
  for (const JsonValue& column : columns->items) out.columns.push_back(column.text);
  // This check on the widths is what lets Cell use a column's index in any row without `at`
  // throwing.
  for (const JsonValue& row : out.rows->items) {
    if (row.items.size() != out.columns.size()) return false;
  }
  return true;
}

std::string Text(const JsonValue* value) { return value != nullptr ? value->text : ""; }
// A missing member reads as -1, so comparing it with a data type or request type fails the check
// instead of crashing.
double Number(const JsonValue* value) { return value != nullptr ? value->number : -1; }

TEST_F(HostProgramTest, JsonLinesCarrySnapshotRowsThenPushedQuotesForTheCodes) {
  WriteSettings(SimPassword());
  const ProgramResult run =
      Run({"--json", "--seconds", "3", "--codes", "600000:17,000001:33", "--client", "desk-7"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // A set, so the comparison at the end asks which instruments were answered, not how often or in
  // what order.
  std::set<std::string> snapshotRows;
  std::map<std::string, int> pushesByTopic;
  // Set by the first pushed quote and never cleared, so a snapshot row anywhere after a push fails
  // the test.
  bool pushSeen = false;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty()) << run.err;
  for (const std::string& line : lines) {
    JsonValue response;
    ASSERT_TRUE(hosttest::ParseJson(line, response)) << line;
    Table table;
    ASSERT_TRUE(ReadTable(response, table)) << line;
    ASSERT_EQ(table.columns.size(), 60u);
    EXPECT_EQ(table.columns[0], "4");
    EXPECT_EQ(Text(response.Find("To")), "desk-7");
    const double type = Number(response.Find("DATATYPE"));
    for (std::size_t row = 0; row < table.RowCount(); ++row) {
      EXPECT_TRUE(table.Cell(row, "93").IsNull()) << "a column nothing writes is null";
      EXPECT_EQ(table.Cell(row, "10").kind, JsonValue::Kind::kNumber) << line;
      // Field 4 is the code and field 3 the market, which together give the form used on the
      // command line, such as "600000:17".
      const std::string key = table.Cell(row, "4").text + ":" + table.Cell(row, "3").text;
      if (type == zididirera::kDataTickSnapshot) {
        EXPECT_FALSE(pushSeen) << "snapshot answers come before pushed quotes";
        EXPECT_EQ(Number(response.Find("REQTYPE")), zididirera::kReqTickSnapshot);
        EXPECT_FALSE(Text(response.Find("UUID")).empty());
        snapshotRows.insert(key);
      } else {
        // Any type that is neither a snapshot nor a pushed quote ends the test here, so a stray
        // response cannot pass unseen.
        ASSERT_EQ(type, zididirera::kDataPushedQuote) << line;
        pushSeen = true;
        EXPECT_EQ(table.RowCount(), 1u);
        EXPECT_EQ(key, Text(response.Find("Topic")));
        ++pushesByTopic[key];
      }
    }
  }
  EXPECT_EQ(snapshotRows, (std::set<std::string>{"000001:33", "600000:17"}));
  // Looking a key up with [] adds it with 0 when it is missing. After these two lookups the map
  // holds both keys in any case, so a size other than 2 means pushes for some other instrument.
  EXPECT_GE(pushesByTopic["600000:17"], 1);
  EXPECT_GE(pushesByTopic["000001:33"], 1);
  EXPECT_EQ(pushesByTopic.size(), 2u) << "pushes only for the codes asked";
  ExpectNoSecret(run, SimPassword());
}

TEST_F(HostProgramTest, PlainLinesWhenOutputIsNoTerminal) {
  WriteSettings(SimPassword());
  // Covers three things besides the output format: a fraction of a second, a space after the
  // comma, and a code the vendor does not know beside one it does.
  const ProgramResult run = Run({"--seconds", "1.5", "--codes", "600000:17, 999999:17"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no escape sequences in a file";
  EXPECT_NE(run.out.find("] snapshot 600000:17 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("] push 600000:17 "), std::string::npos) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  // The last line is the summary, which starts with the count of responses.
  EXPECT_EQ(lines.back().rfind("responses ", 0), 0u) << lines.back();
  // One unknown code among good ones is reported on standard error but does not fail the run; the
  // exit code above is still 0.
  EXPECT_NE(run.err.find("no quote for 999999:17"), std::string::npos) << run.err;
}

// The message of quote-host when the plug-in answers no status request.
constexpr const char* kNoStatus = "answered no status request (msg_hq_status)";

// What a user can get wrong, and what quote-host then says.
enum class Settings { kNone, kSimulators, kWrongPassword, kNoPassword, kBadEndpoint };
// The output is searched for this text, so it must be one that no message would contain by chance.
constexpr const char* kWrongPassword = "not-the-secret-42";

struct ErrorCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  Settings settings;
  std::vector<std::string> args;
  // In the table below, 1 stands for a run that failed and 2 for a command line that was not
  // understood.
  int exitCode;
  std::vector<std::string> mentions;  // on standard error; "{folder}" is the test's folder
  // Also on standard error, from the plug-in's status.
  std::vector<std::string> statusMentions = {};
  bool withoutVendor = false;  // the vendor library taken away
};

// Names the case in test listings.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Adds the case to the fixture, so every case gets its own folder and programs.
class HostProgramErrorTest : public HostProgramTest,
                             public ::testing::WithParamInterface<ErrorCase> {};

// Replaces the first "{folder}" only, so a text may hold it once; 8 is its length. A text without
// it comes back unchanged. The table needs the placeholder because it is built before any test has
// a folder.
std::string WithFolder(std::string text, const std::string& folder) {
  const std::size_t at = text.find("{folder}");
  return at == std::string::npos ? text : text.replace(at, 8, folder);
}

void ExpectMentions(const ProgramResult& run, const std::vector<std::string>& mentions,
                    const std::string& folder) {
  // These checks do not stop the test, so one run reports every missing text together with the
  // whole error output.
  for (const std::string& text : mentions) {
    EXPECT_NE(run.err.find(WithFolder(text, folder)), std::string::npos)
        << "missing \"" << WithFolder(text, folder) << "\" in: " << run.err;
  }
}

TEST_P(HostProgramErrorTest, FailsWithAClearMessage) {
  const ErrorCase& c = GetParam();
  // The password is kept in a variable because it is used twice: it goes into the settings file,
  // and the output is searched for it afterwards.
  const std::string password = c.settings == Settings::kWrongPassword ? kWrongPassword
                               : c.settings == Settings::kNoPassword  ? ""
                                                                      : SimPassword();
  if (c.settings != Settings::kNone) {
    WriteSettings(password, c.settings == Settings::kBadEndpoint ? "localhost" : "192.0.2.10");
  }
  // SetUp copied the library into this test's own folder, so removing it touches neither the build
  // nor the other tests.
  if (c.withoutVendor) fs::remove(fs::path(m_folder) / kVendorFile);
  std::vector<std::string> args;
  // Arguments may hold the placeholder too, as the paths given to --plugin do.
  for (const std::string& arg : c.args) args.push_back(WithFolder(arg, m_folder));
  const ProgramResult run = Run(args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  ExpectMentions(run, c.mentions, m_folder);
  EXPECT_EQ(run.out, "") << "errors go to standard error";
  ExpectNoSecret(run, password);
  ExpectMentions(run, c.statusMentions, m_folder);
}

// The settings file's lines: 1 a comment, 2 [vendor], 3 account, 4 password, 5 to 7 the
// endpoints.
// clang-format off
const ErrorCase kErrorCases[] = {
    {"PluginMissing", Settings::kSimulators, {"--plugin", "{folder}no-such-plugin"}, 1,
     {"plug-in library not found: {folder}no-such-plugin", "--plugin"}},
    {"LibraryWithoutCreatePlugin", Settings::kSimulators,
     {"--plugin", "{folder}" + std::string(kSdkFile)}, 1, {"has no create_plugin"}},
    {"NoSettingsFile", Settings::kNone, {}, 1, {"{folder}zididirera.ini"},
     {"cannot log in: the login stopped before the vendor: settings: no file "
      "{folder}zididirera.ini", "[vendor]", "account"}},
    {"EmptyPassword", Settings::kNoPassword, {}, 1, {"{folder}zididirera.ini"},
     {"cannot log in: the login stopped before the vendor: settings: line 4: password is empty",
      "[vendor]"}},
    {"EndpointNotIPv4", Settings::kBadEndpoint, {}, 1, {"{folder}zididirera.ini"},
     {"cannot log in: the login stopped before the vendor: settings: line 6: endpoint2 is not "
      "dotted IPv4"}},
    {"WrongPassword", Settings::kWrongPassword, {"--seconds", "1"}, 1,
     {"no snapshot answer for 600000:17,000001:33", "{folder}zididirera.ini"},
     {"the vendor refused the login: status -1", "Check the account and password"}},
    {"VendorLibraryMissing", Settings::kSimulators, {}, 1, {},
     {"cannot log in: the plug-in found no vendor library (libtds); it looked at:",
      "{folder}" + std::string(kVendorFile)}, true},
    {"OnlyUnknownCodes", Settings::kSimulators, {"--codes", "999999:17"}, 1,
     {"no snapshot answer for 999999:17"},
     {"no quote for 999999:17: the vendor knows no code 999999 in USHA"}},
    {"BadSeconds", Settings::kSimulators, {"--seconds", "soon"}, 2, {"--seconds", "--help"}},
    {"UnknownOption", Settings::kSimulators, {"--bogus"}, 2, {"unknown option --bogus"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, HostProgramErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& param) {
                           return std::string(param.param.name);
                         });

// A folder `name` under the test's folder holding the plug-in, the SDK, the vendor library
// and settings for the simulator's account, as a host is told to lay them out.
fs::path PluginFolder(const std::string& testFolder, const std::string& name) {
  // Copies out of the test's folder, not the build's, so a caller that wants to spoil a library
  // there must do so after this call. The settings file is moved in by the callers.
  const fs::path there = fs::path(testFolder) / name;
  fs::create_directories(there);
  for (const char* file : {kPluginFile, kSdkFile, kVendorFile}) {
    fs::copy_file(fs::path(testFolder) / file, there / file, fs::copy_options::overwrite_existing);
  }
  return there;
}

// "--plugin NAME" names the file NAME in the current folder, as any path does; it is
// not a name for the loader to look up elsewhere (beside the program, in the library
// path), which would load another plug-in and read another folder's settings.
TEST_F(HostProgramTest, PluginNameWithoutFolderIsTheFileInTheCurrentFolder) {
  const fs::path here = PluginFolder(m_folder, "elsewhere");
  WriteSettings(SimPassword());
  // Moved rather than copied, so quote-host's own folder is left without settings. A plug-in
  // loaded from there by mistake could not log in, and the run would fail.
  fs::rename(fs::path(m_folder) / "zididirera.ini", here / "zididirera.ini");
  const fs::path before = fs::current_path();
  // The started program inherits the current folder. It belongs to the whole test process, so it
  // is put back right after the run, before any check.
  fs::current_path(here);
  const ProgramResult run = Run({"--json", "--seconds", "0", "--plugin", kPluginFile});
  fs::current_path(before);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("no settings file " + m_folder), std::string::npos)
      << "the plug-in beside quote-host was loaded instead: " << run.err;
}

// The vendor library beside the plug-in is the one it uses, as its settings are, even
// where the program's folder (and the current one) holds another: here one that does not
// load at all.
TEST_F(HostProgramTest, VendorLibraryBesideAPluginElsewhereIsTheOneUsed) {
  const fs::path there = PluginFolder(m_folder, "plugin-folder");
  // Must come after PluginFolder, which copies the good library out of this same folder. The
  // temporary stream closes at the end of the statement, so the text is on disk before the program
  // starts.
  std::ofstream(fs::path(m_folder) / kVendorFile, std::ios::binary | std::ios::trunc)
      << "not a library";
  WriteSettings(SimPassword());
  fs::rename(fs::path(m_folder) / "zididirera.ini", there / "zididirera.ini");
  const fs::path before = fs::current_path();
  // With this the program's folder and the current folder are the same, and both lead to the
  // broken library. Only a lookup beside the plug-in finds one that loads.
  fs::current_path(m_folder);
  const ProgramResult run =
      Run({"--json", "--seconds", "0", "--plugin", (there / kPluginFile).string()});
  fs::current_path(before);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"DATATYPE\":2032"), std::string::npos) << run.err;
}

// Output that cannot be written (here a full disk) is a failure, not a run that
// showed nothing: whoever reads the output got nothing of it.
TEST_F(HostProgramTest, OutputThatCannotBeWrittenFailsTheRun) {
#if defined(_WIN32)
  GTEST_SKIP() << "no device that refuses writes";
#else
  WriteSettings(SimPassword());
  // Plain lines, JSON lines and the help text: each kind of output must notice the failed write.
  const std::vector<std::string> runs[] = {
      {"--seconds", "1"}, {"--seconds", "1", "--json"}, {"--help"}};
  for (const std::vector<std::string>& args : runs) {
    // The Linux device /dev/full refuses every write as a full disk does. Standard output goes
    // there, so the message has to arrive on standard error.
    const ProgramResult run = Run(args, kHostFile, "/dev/full");
    EXPECT_EQ(run.exitCode, 1) << args.back();
    EXPECT_NE(run.err.find("cannot write the output: No space left on device"), std::string::npos)
        << args.back() << ": " << run.err;
  }
#endif
}

TEST_F(HostProgramTest, HelpNamesTheOptions) {
  // No settings file is written here, so the help must work without one.
  const ProgramResult run = Run({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option :
       {"--plugin", "--codes", "--client", "--seconds", "--json", "--status"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

// --- The plug-in's status, first from a stand-in that scripts it.

class HostStatusTest : public HostProgramTest {
 protected:
  // quote-host with the stand-in plug-in, which answers with the status `script`.
  ProgramResult RunScripted(const std::string& script, std::vector<std::string> args) {
    static const char anchor = 0;
    const fs::path bin = fs::path(platform::ModuleFolderOf(&anchor));
    // Once per test: overwriting a file fails on Windows here.
    if (!fs::exists(fs::path(m_folder) / FAKE_STATUS_PLUGIN)) {
      fs::copy_file(bin / FAKE_STATUS_PLUGIN, fs::path(m_folder) / FAKE_STATUS_PLUGIN);
    }
    std::ofstream(m_folder + "fake_status.txt") << script << "\n";
    args.insert(args.end(), {"--plugin", m_folder + FAKE_STATUS_PLUGIN});
    return Run(args);
  }
};

TEST_F(HostStatusTest, StatusPrintsATableAndExitsZeroWhenLoggedIn) {
  const ProgramResult run = RunScripted("logged-in", {"--status"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The rows follow from the scripted values: a push 250 ms ago shows as 0.2 s and code lists 1100
  // ms old as 1.1 s. A count of -1 shows as "none". The lists come out ordered by market name,
  // though the script gives USHT last.
  for (const std::string& row : std::vector<std::string>{
           "ZiDidiRera plug-in status\n",
           "  vendor library        loaded from " + m_folder + "libtds\n",
           "  logged in             yes\n", "  last push             0.2 s ago\n",
           "  code lists            fetched 1.1 s ago: USHA 1520 USHT none "
           "USZA 980\n",
           "  log                   writing " + m_folder + "zididirera.log\n"}) {
    EXPECT_NE(run.out.find(row), std::string::npos) << "missing " << row << "in\n" << run.out;
  }
}

TEST_F(HostStatusTest, StatusAsJsonIsTheWholeResponse) {
  const ProgramResult run = RunScripted("refused", {"--status", "--json", "--client", "ops"});
  // The status itself was answered and printed; the exit code tells that the plug-in is not logged
  // in.
  EXPECT_EQ(run.exitCode, 1) << "not logged in";
  const std::vector<std::string> lines = Lines(run.out);
  // The whole response must be on one line, so that a reader can take the output line by line.
  ASSERT_EQ(lines.size(), 1u) << run.out;
  JsonValue response;
  ASSERT_TRUE(hosttest::ParseJson(lines[0], response)) << lines[0];
  EXPECT_EQ(Number(response.Find("DATATYPE")), zididirera::kDataStatus);
  EXPECT_EQ(Text(response.Find("To")), "ops");
  EXPECT_FALSE(Text(response.Find("UUID")).empty());
  const JsonValue* status = response.Find("Status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(Text(status->Find("login_outcome")), "refused");
  EXPECT_EQ(Number(status->Find("login_status")), -1);
  // Checked first because the next line goes through the pointer.
  ASSERT_NE(status->Find("logged_in"), nullptr);
  EXPECT_FALSE(status->Find("logged_in")->boolean);
}

// What quote-host says of each status when nothing arrives.
TEST_F(HostStatusTest, NamesTheCauseOfEachFailure) {
  const struct {
    const char* script;
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {"silent",
       {"--status"},
       {"the plug-in {folder}" FAKE_STATUS_PLUGIN " " + std::string(kNoStatus)}},
      {"silent",
       {},
       {"no snapshot answer for 600000:17,000001:33 within 3 s.", kNoStatus,
        "so the cause is unknown", "{folder}zididirera.ini"}},
      {"bad-settings",
       {},
       {"cannot log in: the login stopped before the vendor: settings: line 6: "
        "endpoint2 is not dotted IPv4\n",
        "The plug-in reads the vendor account from {folder}zididirera.ini. Write it like this:\n",
        "    [vendor]\n"}},
      {"no-vendor",
       {},
       {"cannot log in: the plug-in found no vendor library (libtds); it looked "
        "at:\n    {folder}libtds\n    libtds"}},
      {"refused",
       {"--codes", "600000:17"},
       {"no snapshot answer for 600000:17 within 3 s: the vendor "
        "refused the login: status -1\n  Check the account and "
        "password in {folder}zididirera.ini."}},
      {"logged-in",
       {"--codes", "999999:17,123456"},
       {"the plug-in is logged in, but the vendor answered none of these codes:\n"
        "  no quote for 999999:17: the vendor knows no code 999999 in USHA\n"
        "  no quote for 123456: the vendor sent nothing for it (no market's code list holds it, "
        "or the vendor has no quote for it; the plug-in's log tells which)"}},
      {"unloadable",
       {},
       {"cannot log in: the plug-in's vendor library is there but did not load: {folder}libtds: "
        "wrong ELF class: ELFCLASS64 (hint: another one)"}},
      {"log-failed",
       {"--codes", "600000:17"},
       {"quote-host: warning: the plug-in's log cannot be written: "
        "{folder}no-dir/zididirera.log: No such file or directory\n"}},
  };
  for (const auto& c : cases) {
    const ProgramResult run = RunScripted(c.script, c.args);
    // Every case fails, even those with a logged-in status: either no status came or no snapshot
    // did.
    EXPECT_EQ(run.exitCode, 1) << c.script << ": " << run.err;
    for (const std::string& text : c.mentions) {
      EXPECT_NE(run.err.find(WithFolder(text, m_folder)), std::string::npos)
          << c.script << ": missing \"" << WithFolder(text, m_folder) << "\" in: " << run.err;
    }
  }
}

// --status tells only what the plug-in says: of a library that is not there no
// function is "found".
TEST_F(HostStatusTest, StatusNamesTheLoadErrorAndNoFunctionsOfAMissingLibrary) {
  // The refused case expects 0 although the plug-in is not logged in: with --no-login that is no
  // failure. The same script without that option gives 1 in the JSON test above. The other two
  // fail because there is no loaded vendor library.
  const struct {
    const char* script;
    int exitCode;
    std::vector<std::string> rows;
  } cases[] = {
      {"no-vendor",
       1,
       {"  vendor library        not found; looked at:\n",
        "  vendor functions      none looked up (no vendor library)\n"}},
      {"unloadable",
       1,
       {"  vendor library        not loaded: {folder}libtds: wrong ELF class: ELFCLASS64 (hint: "
        "another one)\n                        looked at:\n"}},
      {"refused", 0, {"  vendor library        loaded from {folder}libtds\n"}},
  };
  for (const auto& c : cases) {
    const ProgramResult run = RunScripted(c.script, {"--status", "--no-login"});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.script << ": " << run.err;
    // In this table a code other than 0 marks the cases without a loaded library, where no
    // function may be reported as found.
    if (c.exitCode != 0) {
      EXPECT_EQ(run.out.find("all found"), std::string::npos) << run.out;
    }
    for (const std::string& row : c.rows) {
      EXPECT_NE(run.out.find(WithFolder(row, m_folder)), std::string::npos)
          << c.script << ": missing " << WithFolder(row, m_folder) << " in\n"
          << run.out;
    }
  }
}

// --- The plug-in's own status.

class HostLiveStatusTest : public HostProgramTest {
 protected:
  // Asks the real plug-in, which loads the simulator, so the values come from a live run and not
  // from a script.
  ProgramResult RunStatus(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--status"};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
};

TEST_F(HostLiveStatusTest, StatusOfALoggedInPlugin) {
  WriteSettings(SimPassword());
  const ProgramResult run = RunStatus();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Some texts stop short on purpose: the age of the login and the size of the USHA list are not
  // fixed. The log is off because WriteSettings writes no [diagnostics] section.
  for (const std::string& row : std::vector<std::string>{
           "  vendor library        loaded from " + m_folder + kVendorFile + "\n",
           "  logged in             yes\n", "  last login            logged in (vendor status 0), ",
           "USHA ", "  log                   off\n"}) {
    EXPECT_NE(run.out.find(row), std::string::npos) << "missing " << row << "in\n" << run.out;
  }
  ExpectNoSecret(run, SimPassword());
}

TEST_F(HostLiveStatusTest, StatusWithoutALoginNeedsNoSettings) {
  const ProgramResult run = RunStatus({"--no-login"});  // no settings file at all
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The version is checked only by its beginning, so a new minor version does not break the test.
  for (const std::string& row : std::vector<std::string>{
           "  version               0.",
           "  vendor library        loaded from " + m_folder + kVendorFile + "\n",
           "  logged in             no\n", "  last login            none tried yet\n"}) {
    EXPECT_NE(run.out.find(row), std::string::npos) << "missing " << row << "in\n" << run.out;
  }
}

// The process ends with the plug-in loaded, as a host's does: the log's last lines and
// its closing line reach the file all the same, on Windows too, where the system stops
// the log's writer before the plug-in's statics go.
TEST_F(HostLiveStatusTest, TheLogIsClosedAtTheProcessEnd) {
  WriteSettings(SimPassword());
  // Appends a section to the file just written, which leaves the vendor lines at their numbers. A
  // log name without a folder ends up beside the plug-in, where the test reads it.
  std::ofstream(m_folder + "zididirera.ini", std::ios::app | std::ios::binary)
      << "[diagnostics]\nlog = zididirera.log\n";
  for (int run = 0; run < 3; ++run) {
    const ProgramResult result = RunStatus();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string log = hosttest::ReadFileText(m_folder + "zididirera.log");
    // The last opening belongs to the run just made. Searching from there keeps the lines of
    // earlier runs from passing for this one's.
    const std::size_t opened = log.rfind("log opened");
    ASSERT_NE(opened, std::string::npos) << log;
    EXPECT_NE(log.find("logged in", opened), std::string::npos) << log;
    const std::size_t closed = log.rfind("log closed");
    // The position matters as well as the presence: a closing line before the last opening is an
    // earlier run's, and this run's would be missing.
    EXPECT_TRUE(closed != std::string::npos && closed > opened) << "run " << run << ":\n" << log;
  }
}

// A run with the log on at debug, through a refused login, a malformed file and a good
// login, leaves no trace of the password anywhere in the log.
TEST_F(HostLiveStatusTest, LogOfARunHoldsNoPassword) {
  const std::string secret = SimPassword();
  // WriteSettings starts the file afresh each time, so the [diagnostics] section is added once per
  // call and does not pile up. The debug level makes the log say the most it can.
  const auto writeSettings = [&](const std::string& password, const std::string& endpoint2) {
    WriteSettings(password, endpoint2);
    std::ofstream(m_folder + "zididirera.ini", std::ios::app | std::ios::binary)
        << "[diagnostics]\r\nlog = zididirera.log\r\nlevel = debug\r\n";
  };
  // The wrong password begins with the right one, so a log that repeated the refused password
  // would be caught by the search for the real one.
  writeSettings(secret + "-wrong", "192.0.2.10");
  Run({"--seconds", "0"});
  writeSettings("\"" + secret, "192.0.2.10");  // an open quote: malformed
  Run({"--seconds", "0"});
  // Here the password line is well formed and a later line is refused, a different way through the
  // settings reader.
  writeSettings(secret, "not-an-address");
  Run({"--seconds", "0"});
  writeSettings(secret, "192.0.2.10");
  const ProgramResult run = RunStatus({"--json"});
  // Shows that the log was really being written. Without this and the three searches below, an
  // empty log would pass as one free of the password.
  EXPECT_NE(run.out.find("\"log_state\":\"writing\""), std::string::npos) << run.out;
  const std::string log = hosttest::ReadFileText(m_folder + "zididirera.log");
  EXPECT_NE(log.find("login refused"), std::string::npos) << log;
  EXPECT_NE(log.find("settings: line 4"), std::string::npos) << log;
  EXPECT_NE(log.find("logged in"), std::string::npos) << log;
  // Neither the password nor any longer piece of it.
  for (std::size_t length = 4; length <= secret.size(); ++length) {
    // Takes every piece of every length from 4 up. A password of ten characters has 7 pieces of
    // length 4 and 1 of length 10, 28 in all. Shorter pieces are left out, as ordinary words would
    // contain them.
    for (std::size_t at = 0; at + length <= secret.size(); ++at) {
      // Stops at the first hit, since a leaked password would otherwise be reported once for each
      // of its pieces.
      ASSERT_EQ(log.find(secret.substr(at, length)), std::string::npos)
          << "a piece of the password in the log: " << secret.substr(at, length);
    }
  }
}

TEST_F(HostProgramTest, SampleHostPrintsTheSnapshotAnswer) {
  WriteSettings(SimPassword());
  // sample_host takes the path of the plug-in as its plain argument, with no option before it.
  const ProgramResult run = Run({m_folder + kPluginFile}, kSampleFile);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string prefix = "sample_host: ";
  // Must hold before the first line is used: it proves that there is one and that the prefix can
  // be cut off, leaving the JSON text.
  ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
  JsonValue response;
  ASSERT_TRUE(hosttest::ParseJson(Lines(run.out)[0].substr(prefix.size()), response)) << run.out;
  EXPECT_EQ(Number(response.Find("DATATYPE")), zididirera::kDataTickSnapshot);
  EXPECT_EQ(Text(response.Find("UUID")), "1");
  Table table;
  ASSERT_TRUE(ReadTable(response, table));
  // One instrument is asked for, so there is one row, and reading row 0 below stays in range.
  ASSERT_EQ(table.RowCount(), 1u);
  EXPECT_EQ(table.Cell(0, "4").text, "600000");
}

}  // namespace
