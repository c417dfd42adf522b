// The tap and the replay from the outside: quote-host against the simulator through the
// tap records a session; the simulator replays it into a second quote-host run through
// the tap again, which gives the same responses and pushes at the recorded offsets. Each
// test works in folders of its own, as an operator's plug-in folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tap/recording_reader.h"
#include "tests/host/json_reader.h"
#include "tests/host/process_runner.h"
#include "tests/support/env.h"
#include "zididirera/plugin_api.h"

namespace {

namespace fs = std::filesystem;
using hosttest::JsonValue;
using hosttest::ProgramResult;

using hosttest::kHostFile;
using hosttest::kPluginFile;
using hosttest::kSdkFile;
using hosttest::kVendorFile;

#if defined(_WIN32)
constexpr const char* kRealFile = "libtds-real.dll";  // the simulator, renamed
#else
constexpr const char* kRealFile = "libtds-real.so";
#endif
constexpr const char* kPassword = "sim-secret-for-the-tap";
constexpr const char* kCodes = "600000:17,000001:33";
// Pushes far enough apart (two instruments, each every 500 ms) that every one becomes a
// response of its own whatever the flush's phase.
constexpr const char* kRate = "4";
// How far a replayed push may be from its recorded offset: wide, for a loaded machine
// and Wine.
constexpr int64_t kToleranceNs = 400 * 1000 * 1000;

using testsupport::SetEnv;
using testsupport::UnsetEnv;

class TapRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const char anchor = 0;
    m_bin = fs::path(platform::ModuleFolderOf(&anchor));
    ASSERT_FALSE(m_bin.empty());
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = m_bin / "tap-tests" / test->name();
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    SetEnv("TDS_SIM_PASSWORD", kPassword);
    SetEnv("TDS_SIM_RATE", kRate);
    UnsetEnv("TDS_SIM_REPLAY");
  }

  void TearDown() override {
    UnsetEnv("TDS_SIM_PASSWORD");
    UnsetEnv("TDS_SIM_RATE");
    UnsetEnv("TDS_SIM_REPLAY");
    UnsetEnv("TDS_SIM_REPLAY_SPEED");
    UnsetEnv("TDS_SIM_DROP_EVERY_MS");
  }

  // A plug-in folder with the tap as the vendor's library and the simulator as the real
  // one; `tap` is the [tap] section as written.
  std::string Folder(const std::string& name, const std::string& tap) {
    const fs::path folder = m_root / name;
    fs::create_directories(folder);
    for (const char* file : {kHostFile, kPluginFile, kSdkFile}) {
      fs::copy_file(m_bin / file, folder / file);
    }
    fs::copy_file(m_bin / "tap" / kVendorFile, folder / kVendorFile);
    fs::copy_file(m_bin / kVendorFile, folder / kRealFile);
    std::ofstream ini(folder / "zididirera.ini", std::ios::binary);
    ini << "[vendor]\r\naccount = sim-account\r\npassword = " << kPassword
        << "\r\nendpoint1 = quotes.sim.invalid\r\nendpoint2 = 192.0.2.10\r\n"
        << "endpoint3 = 192.0.2.11\r\n"
        << tap;
    return (folder / "").string();
  }

  static std::string TapSection(const std::string& record) {
    return std::string("[tap]\r\nreal = ") + kRealFile + "\r\nrecord = " + record + "\r\n";
  }

  static ProgramResult RunHost(const std::string& folder, const char* seconds) {
    return hosttest::RunProgram(folder + kHostFile,
                                {"--json", "--seconds", seconds, "--codes", kCodes}, folder);
  }

  fs::path m_bin, m_root;
};

std::string CellText(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kNumber: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", value.number);
      return text;
    }
    case JsonValue::Kind::kString:
      return "'" + value.text + "'";
    case JsonValue::Kind::kBool:
      return value.boolean ? "true" : "false";
    default:
      return "null";
  }
}

// quote-host's responses: the snapshot rows, and per topic the pushed rows, each once
// (the plug-in sends a stored row again while no new one comes).
struct Responses {
  std::vector<std::string> snapshotRows;
  std::map<std::string, std::vector<std::string>> pushedRows;
};

Responses ReadResponses(const std::string& out) {
  Responses responses;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    JsonValue response;
    EXPECT_TRUE(hosttest::ParseJson(out.substr(start, end - start), response));
    const JsonValue* table = response.Find("Table");
    const JsonValue* rows = table != nullptr ? table->Find("rows") : nullptr;
    const JsonValue* type = response.Find("DATATYPE");
    if (rows == nullptr || type == nullptr) continue;
    for (const JsonValue& row : rows->items) {
      std::string text;
      for (const JsonValue& cell : row.items) text += CellText(cell) + " ";
      if (type->number == zididirera::kDataTickSnapshot) {
        responses.snapshotRows.push_back(text);
        continue;
      }
      const JsonValue* topic = response.Find("Topic");
      std::vector<std::string>& seen = responses.pushedRows[topic ? topic->text : ""];
      if (seen.empty() || seen.back() != text) seen.push_back(text);
    }
  }
  return responses;
}

struct Recorded {
  std::vector<tap::Frame> pushes;
  std::vector<tap::Frame> connections;
  std::vector<tap::Event> logins;
  tap::CRecordingReader::Stop stop = tap::CRecordingReader::Stop::kNone;
  std::string bytes;
};

Recorded ReadRecording(const std::string& path) {
  Recorded out;
  out.bytes = hosttest::ReadFileText(path);
  tap::CRecordingReader reader;
  reader.OpenBytes(std::vector<unsigned char>(out.bytes.begin(), out.bytes.end()));
  tap::Frame frame;
  while (reader.Next(frame)) {
    tap::Event event;
    EXPECT_TRUE(tap::DecodeEvent(frame, event));
    if (event.type == static_cast<uint16_t>(tap::FrameType::kPush)) out.pushes.push_back(frame);
    if (event.type == static_cast<uint16_t>(tap::FrameType::kLogin)) out.logins.push_back(event);
    if (event.type == static_cast<uint16_t>(tap::FrameType::kConnection)) {
      out.connections.push_back(frame);
    }
  }
  out.stop = reader.Stopped();
  return out;
}

// The shorter of two runs' sequences is the start of the longer one, which has at most
// one more (the runs end at slightly different moments).
void ExpectSamePrefix(const std::vector<std::string>& a, const std::vector<std::string>& b,
                      const std::string& what) {
  const std::size_t common = std::min(a.size(), b.size());
  EXPECT_GE(common, 3u) << what;
  EXPECT_LE(std::max(a.size(), b.size()) - common, 1u) << what;
  for (std::size_t i = 0; i < common; ++i) EXPECT_EQ(a[i], b[i]) << what << " #" << i;
}

TEST_F(TapRoundTripTest, AReplayedSessionGivesTheSameResponsesAtTheRecordedTimes) {
  const std::string first = Folder("recorded", TapSection("session.tdsrec"));
  // A dropped connection half-way, which the plug-in logs in again after.
  SetEnv("TDS_SIM_DROP_EVERY_MS", "1900");
  const ProgramResult recordRun = RunHost(first, "4");
  UnsetEnv("TDS_SIM_DROP_EVERY_MS");
  ASSERT_EQ(recordRun.exitCode, 0) << recordRun.err;
  const Recorded recorded = ReadRecording(first + "session.tdsrec");
  ASSERT_GE(recorded.pushes.size(), 6u);

  const std::string second = Folder("replayed", TapSection("replayed.tdsrec"));
  SetEnv("TDS_SIM_REPLAY", (first + "session.tdsrec").c_str());
  SetEnv("TDS_SIM_PASSWORD", "another-password");  // the replay answers as recorded
  const ProgramResult replayRun = RunHost(second, "4");
  UnsetEnv("TDS_SIM_REPLAY");
  ASSERT_EQ(replayRun.exitCode, 0) << replayRun.err;

  const Responses a = ReadResponses(recordRun.out);
  const Responses b = ReadResponses(replayRun.out);
  EXPECT_EQ(a.snapshotRows.size(), 2u);
  EXPECT_EQ(a.snapshotRows, b.snapshotRows);
  EXPECT_EQ(a.pushedRows.size(), 2u);
  for (const auto& topic : a.pushedRows) {
    const auto found = b.pushedRows.find(topic.first);
    ASSERT_NE(found, b.pushedRows.end()) << topic.first;
    ExpectSamePrefix(topic.second, found->second, topic.first);
  }

  // The replaying vendor pushed the same records at the recorded offsets.
  const Recorded replayed = ReadRecording(second + "replayed.tdsrec");
  const std::size_t common = std::min(recorded.pushes.size(), replayed.pushes.size());
  EXPECT_GE(common + 1, recorded.pushes.size());
  for (std::size_t i = 0; i < common; ++i) {
    EXPECT_EQ(replayed.pushes[i].payload, recorded.pushes[i].payload) << "push " << i;
    const int64_t late = replayed.pushes[i].monoNs - recorded.pushes[i].monoNs;
    EXPECT_LT(late < 0 ? -late : late, kToleranceNs) << "push " << i;
  }

  // The connection report too, and the login after it.
  ASSERT_FALSE(recorded.connections.empty());
  ASSERT_FALSE(replayed.connections.empty());
  const int64_t late = replayed.connections[0].monoNs - recorded.connections[0].monoNs;
  EXPECT_LT(late < 0 ? -late : late, kToleranceNs);
  EXPECT_GE(recorded.logins.size(), 2u);
  EXPECT_EQ(replayed.logins.size(), recorded.logins.size());

  // The account is recorded, the password never is: only its length. Both recordings
  // end with the process: cleanly, but on Windows when the process ended while the tap's
  // writer was writing; then they end with their last whole frame.
  for (const Recorded* recording : {&recorded, &replayed}) {
#if defined(_WIN32)
    EXPECT_NE(recording->stop, tap::CRecordingReader::Stop::kCorrupt);
    EXPECT_NE(recording->stop, tap::CRecordingReader::Stop::kBadHeader);
#else
    EXPECT_EQ(recording->stop, tap::CRecordingReader::Stop::kEnd);
#endif
    EXPECT_EQ(recording->bytes.find(kPassword), std::string::npos);
    ASSERT_FALSE(recording->logins.empty());
    EXPECT_EQ(recording->logins[0].text1, "sim-account");
    EXPECT_EQ(recording->logins[0].passwordLength, std::string(kPassword).size());
  }
  EXPECT_EQ(replayRun.out.find("another-password"), std::string::npos);
}

// The session shipped in tests/data, replayed as fast as it goes into a plug-in with the
// simulator as its vendor: what an older recording holds still reads and replays.
TEST_F(TapRoundTripTest, TheShippedSessionReplaysIntoTheHost) {
  const std::string folder = Folder("shipped", "");
  // The simulator itself as the vendor, no tap.
  fs::remove(folder + kVendorFile);  // MinGW's copy_file does not overwrite
  fs::copy_file(m_bin / kVendorFile, folder + kVendorFile);
  fs::copy_file(ZDR_SESSION_FILE, folder + "session.tdsrec");
  SetEnv("TDS_SIM_REPLAY", (folder + "session.tdsrec").c_str());
  SetEnv("TDS_SIM_REPLAY_SPEED", "0");
  const ProgramResult run = RunHost(folder, "2");
  UnsetEnv("TDS_SIM_REPLAY_SPEED");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Responses responses = ReadResponses(run.out);
  EXPECT_EQ(responses.snapshotRows.size(), 2u);
  EXPECT_EQ(responses.pushedRows.size(), 2u);
  for (const auto& topic : responses.pushedRows) EXPECT_GE(topic.second.size(), 1u) << topic.first;
}

// tds-record over the shipped session, whole and cut short.
TEST_F(TapRoundTripTest, TdsRecordTellsWhatARecordingHoldsAndWhereItStops) {
#if defined(_WIN32)
  const std::string tool = (m_bin / "tds-record.exe").string();
#else
  const std::string tool = (m_bin / "tds-record").string();
#endif
  const std::string scratch = (m_root / "").string();
  const std::string whole = scratch + "whole.tdsrec";
  fs::copy_file(ZDR_SESSION_FILE, whole);
  ProgramResult info = hosttest::RunProgram(tool, {"info", whole}, scratch);
  EXPECT_EQ(info.exitCode, 0) << info.err;
  for (const char* line : {"instruments 2\n", "calls       create 1 register 6 login 1",
                           "drops       0 frames, 0 records\n", "end         ends cleanly\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << " in\n" << info.out;
  }
  const ProgramResult dump = hosttest::RunProgram(tool, {"dump", whole}, scratch);
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  std::size_t frames = 0, pushes = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = dump.out.find('\n', start)) != std::string::npos; start = end + 1) {
    JsonValue line;
    ASSERT_TRUE(hosttest::ParseJson(dump.out.substr(start, end - start), line));
    if (line.Find("n") == nullptr) continue;  // the closing line says where reading stopped
    ++frames;
    const JsonValue* type = line.Find("type");
    if (type != nullptr && type->text == "push") ++pushes;
  }
  const Recorded recorded = ReadRecording(whole);
  EXPECT_EQ(pushes, recorded.pushes.size());
  EXPECT_GT(frames, pushes);

  // Cut inside its last frame, as a killed process leaves it.
  const std::string text = hosttest::ReadFileText(whole);
  const std::string cut = scratch + "cut.tdsrec";
  std::ofstream(cut, std::ios::binary) << text.substr(0, text.size() - 20);
  info = hosttest::RunProgram(tool, {"info", cut}, scratch);
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_NE(info.out.find("end         cut at byte"), std::string::npos) << info.out;
  EXPECT_EQ(hosttest::RunProgram(tool, {"info", scratch + "none"}, scratch).exitCode, 2);
}

// Without its settings or the real library the tap creates no instance, which quote-host
// reports as it reports any vendor that will not start, and the tap says why beside
// itself.
TEST_F(TapRoundTripTest, WithoutItsSettingsOrTheRealLibraryTheTapCreatesNoInstance) {
  struct Case {
    const char* name;
    std::string tap;
    const char* reason;
  } cases[] = {
      {"no-section", "", "names no [tap] real"},
      {"no-real", "[tap]\r\nreal = missing-library\r\nrecord = s.tdsrec\r\n", "does not load"},
  };
  for (const Case& c : cases) {
    const std::string folder = Folder(c.name, c.tap);
    const ProgramResult run = RunHost(folder, "1");
    EXPECT_NE(run.exitCode, 0) << c.name;
    const std::string error = hosttest::ReadFileText(folder + "tap-error.txt");
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(fs::exists(folder + "s.tdsrec")) << c.name;
  }
}

}  // namespace
