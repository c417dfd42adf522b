// The diagnostics log: its line format, levels, bursts, bounded queue and files, and
// what it does when the file cannot be written.
#include "diagnostics/log.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/diagnostics/log_files.h"

namespace {

using diagnostics::CDiagnosticsLog;
using diagnostics::CFigures;
using diagnostics::Level;
using diagnostics::LogConfig;
using diagnostics::LogState;
using diagnostics::Role;
using diagtest::LinesWith;
using diagtest::ReadLines;

TEST(LogFormatTest, UtcTimestampsToTheMillisecond) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1798929667123, "2027-01-02T22:41:07.123Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::FormatUtcMs(c.ms), c.text) << c.ms;
}

TEST(LogFormatTest, FiguresQuoteWhatWouldNotReadBack) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"desk-1", "v=desk-1"},
      {"", "v=\"\""},
      {"desk 1", "v=\"desk 1\""},
      {"a=b", "v=\"a=b\""},
      {"say \"hi\"", "v=\"say \\\"hi\\\"\""},
      {"C:\\logs", "v=\"C:\\\\logs\""},
      {"line\nnext", "v=\"line\\x0anext\""},
      {"\x7f", "v=\"\\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CFigures().Add("v", c.value).Text(), c.text) << c.value;
  EXPECT_EQ(CFigures().Add("id", "7").Add("n", -12).Add("size", std::size_t{3}).Text(),
            "id=7 n=-12 size=3");
}

class LogTest : public diagtest::LogFolderTest {
 protected:
  LogConfig Config(Level level = Level::kDebug) {
    LogConfig config;
    config.path = PathOf("zididirera.log");
    config.level = level;
    return config;
  }
  std::vector<std::string> Lines() { return ReadLines(PathOf("zididirera.log")); }
};

TEST_F(LogTest, OneLinePerEventWithTimeLevelRoleEventAndFigures) {
  CDiagnosticsLog log;
  ASSERT_TRUE(log.Start(Config()));
  log.Write(Level::kError, Role::kHost, "login refused", "status=-1");
  log.Write(Level::kInfo, Role::kVendor, "connection callback");
  log.Write(Level::kDebug, Role::kResponse, "odd", "from=\"a\nb\"\r");
  log.Write(Level::kInfo, Role::kHost, "big", std::string(5000, 'x'));
  log.Stop();

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  const std::regex shape(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|INFO |DEBUG) (host    |vendor  |response|log     ) \S.*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_NE(lines[0].find(" INFO  log      log opened: version="), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(24), " ERROR host     login refused: status=-1");
  EXPECT_EQ(lines[2].substr(24), " INFO  vendor   connection callback");
  EXPECT_EQ(lines[3].substr(24), " DEBUG response odd: from=\"a\\x0ab\"\\x0d");
  EXPECT_LT(lines[4].size(), 1100u) << "a huge detail is cut";
  EXPECT_EQ(lines[4].substr(lines[4].size() - 6), " [cut]");
  EXPECT_EQ(lines[5].substr(24), " INFO  log      log closed: lines=6");
}

TEST_F(LogTest, WritesOnlyUpToItsLevel) {
  const Level levels[] = {Level::kError, Level::kInfo, Level::kDebug};
  for (Level configured : levels) {
    std::filesystem::remove(PathOf("zididirera.log"));
    CDiagnosticsLog log;
    ASSERT_TRUE(log.Start(Config(configured)));
    for (Level level : levels) {
      EXPECT_EQ(log.Wants(level), level <= configured);
      log.Write(level, Role::kHost, std::string("event at ") + diagnostics::LevelName(level));
    }
    log.Stop();
    const std::vector<std::string> lines = Lines();
    for (Level level : levels) {
      EXPECT_EQ(LinesWith(lines, std::string("event at ") + diagnostics::LevelName(level)).size(),
                level <= configured ? 1u : 0u)
          << "configured " << diagnostics::LevelName(configured);
    }
  }
}

TEST_F(LogTest, OffUntilStartedWithAPath) {
  CDiagnosticsLog log;
  for (Level level : {Level::kError, Level::kInfo, Level::kDebug}) EXPECT_FALSE(log.Wants(level));
  log.Write(Level::kError, Role::kHost, "nobody listens");
  EXPECT_FALSE(log.Start(LogConfig()));
  EXPECT_FALSE(log.Wants(Level::kError));
  EXPECT_EQ(log.Status().state, LogState::kOff);
  log.Stop();
  log.Stop();
  EXPECT_TRUE(std::filesystem::is_empty(m_folder)) << "no file was made";
}

TEST_F(LogTest, BurstOfOneEventIsSummarised) {
  LogConfig config = Config();
  config.burstLines = 3;
  config.burstWindowMs = 600000;
  CDiagnosticsLog log;
  ASSERT_TRUE(log.Start(config));
  for (int i = 0; i < 100000; ++i) {
    log.WriteWith(Level::kInfo, Role::kHost, "request ignored: no Params",
                  [i] { return CFigures().Add("id", i).Text(); });
  }
  log.Write(Level::kInfo, Role::kHost, "unsubscribed", "id=1");
  log.Write(Level::kInfo, Role::kHost, "unsubscribed", "id=2");
  log.Stop();

  const std::vector<std::string> lines = Lines();
  const std::vector<std::string> burst = LinesWith(lines, "request ignored: no Params");
  ASSERT_EQ(burst.size(), 4u);
  EXPECT_NE(burst[2].find("no Params: id=2"), std::string::npos) << burst[2];
  EXPECT_NE(
      burst[3].find(" INFO  host     request ignored: no Params: and 99997 more like this in "),
      std::string::npos)
      << burst[3];
  EXPECT_EQ(LinesWith(lines, "unsubscribed").size(), 2u) << "other events are not held back";
  EXPECT_EQ(LinesWith(lines, "more like this").size(), 1u);
}

TEST_F(LogTest, SummaryComesWhenTheWindowEndsAndTheEventIsWrittenAgain) {
  LogConfig config = Config();
  config.burstLines = 2;
  config.burstWindowMs = 200;
  config.tickMs = 20;
  CDiagnosticsLog log;
  ASSERT_TRUE(log.Start(config));
  for (int i = 0; i < 5; ++i) log.Write(Level::kInfo, Role::kHost, "bad request");
  ASSERT_TRUE(diagtest::Eventually(
      [&] { return !LinesWith(Lines(), "bad request: and 3 more like this").empty(); }));
  log.Write(Level::kInfo, Role::kHost, "bad request", "late=1");
  log.Stop();
  const std::vector<std::string> burst = LinesWith(Lines(), "bad request");
  ASSERT_EQ(burst.size(), 4u);
  EXPECT_NE(burst[3].find("bad request: late=1"), std::string::npos) << burst[3];
}

// The writer is held in its first tick, so that the queue fills deterministically.
TEST_F(LogTest, FullQueueDropsAndCountsWhatDoesNotFit) {
  LogConfig config = Config();
  config.maxQueued = 4;
  config.burstLines = 100;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false, ticked = false;
  CDiagnosticsLog log;
  log.SetTick([&](uint64_t, bool) {
    std::unique_lock<std::mutex> lock(mutex);
    ticked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(log.Start(config));
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ticked; });
  }
  for (int i = 0; i < 10; ++i) {
    log.WriteWith(Level::kInfo, Role::kHost, "line", [i] { return CFigures().Add("n", i).Text(); });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  log.Stop();

  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(LinesWith(lines, "line: n=").size(), 3u) << "the opening line holds the fourth place";
  EXPECT_EQ(LinesWith(lines, "line: n=2").size(), 1u);
  const std::vector<std::string> dropped = LinesWith(lines, "log queue full");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find(" ERROR log      log queue full: dropped=7"), std::string::npos)
      << dropped[0];
}

TEST_F(LogTest, TwoFilesInTurnEachWithinItsSize) {
  LogConfig config = Config();
  config.maxFileBytes = 2048;
  config.burstLines = 1000;
  std::ofstream(PathOf("zididirera.log.1")) << "an old rotated file\n";
  CDiagnosticsLog log;
  ASSERT_TRUE(log.Start(config));
  for (int i = 0; i < 300; ++i) {
    log.WriteWith(Level::kInfo, Role::kHost, "line", [i] { return CFigures().Add("n", i).Text(); });
  }
  log.Stop();

  const std::string current = PathOf("zididirera.log"), rotated = current + ".1";
  EXPECT_LE(std::filesystem::file_size(current), 2048u);
  EXPECT_LE(std::filesystem::file_size(rotated), 2048u);
  EXPECT_EQ(LinesWith(ReadLines(rotated), "an old rotated file").size(), 0u);
  // The rotated file holds the lines just before the current one's: numbers run on.
  std::vector<std::string> both = ReadLines(rotated);
  for (const std::string& line : ReadLines(current)) both.push_back(line);
  int expected = -1;
  for (const std::string& line : LinesWith(both, "line: n=")) {
    const int n = std::stoi(line.substr(line.find("n=") + 2));
    if (expected >= 0) {
      EXPECT_EQ(n, expected) << line;
    }
    expected = n + 1;
  }
  EXPECT_EQ(expected, 300) << "the last line is in the current file";
}

TEST_F(LogTest, AppendsToTheFileOfAnEarlierRun) {
  for (int run = 0; run < 2; ++run) {
    CDiagnosticsLog log;
    ASSERT_TRUE(log.Start(Config()));
    log.Write(Level::kInfo, Role::kHost, "run", std::to_string(run));
  }
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(LinesWith(lines, "log opened").size(), 2u);
  ASSERT_EQ(LinesWith(lines, "run: ").size(), 2u);
  EXPECT_NE(LinesWith(lines, "run: ")[1].find("run: 1"), std::string::npos);
}

TEST_F(LogTest, FileThatCannotBeOpenedIsReportedAndTriedAgain) {
  LogConfig config = Config();
  config.path = PathOf("not-yet/zididirera.log");
  config.retryMs = 300;
  config.tickMs = 10;
  CDiagnosticsLog log;
  EXPECT_FALSE(log.Start(config));
  diagnostics::LogStatus status = log.Status();
  EXPECT_EQ(status.state, LogState::kFailed);
  EXPECT_EQ(status.path, config.path);
  EXPECT_FALSE(status.reason.empty());
  EXPECT_STREQ(diagnostics::LogStateName(status.state), "failed");
  log.Write(Level::kError, Role::kHost, "while failed");

  std::filesystem::create_directories(PathOf("not-yet"));
  ASSERT_TRUE(diagtest::Eventually([&] { return log.Status().state == LogState::kWriting; }));
  log.Write(Level::kError, Role::kHost, "kept");
  log.Stop();
  const std::vector<std::string> lines = ReadLines(config.path);
  EXPECT_EQ(LinesWith(lines, "kept").size(), 1u);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" ERROR log      log reopened: lost="), std::string::npos)
      << "the first line says that lines were lost: " << lines[0];
  EXPECT_EQ(LinesWith(lines, "log opened").size(), 0u) << "it came before the file";
  EXPECT_EQ(log.Status().state, LogState::kOff);
}

TEST_F(LogTest, FullDiskIsReportedAndCostsTheCallersNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "no device that refuses writes";
#else
  LogConfig config = Config();
  config.path = "/dev/full";
  CDiagnosticsLog log;
  ASSERT_TRUE(log.Start(config));
  for (int i = 0; i < 1000; ++i) log.Write(Level::kInfo, Role::kHost, "quote", "n=1");
  ASSERT_TRUE(diagtest::Eventually([&] { return log.Status().state == LogState::kFailed; }));
  EXPECT_EQ(log.Status().reason, "No space left on device");
  for (int i = 0; i < 1000; ++i) log.Write(Level::kInfo, Role::kHost, "quote", "n=2");
  log.Stop();
#endif
}

TEST_F(LogTest, StopWritesEverythingQueuedFromManyThreads) {
  LogConfig config = Config();
  config.maxQueued = 100000;
  config.burstLines = 100000;
  CDiagnosticsLog log;
  ASSERT_TRUE(log.Start(config));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 2000; ++i) {
        log.WriteWith(Level::kInfo, t % 2 ? Role::kHost : Role::kVendor, "line",
                      [&] { return CFigures().Add("t", t).Add("i", i).Text(); });
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  log.Stop();
  EXPECT_FALSE(log.Wants(Level::kError));
  log.Write(Level::kError, Role::kHost, "line", "after the stop");
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(LinesWith(lines, " line: t=").size(), 8000u);
  EXPECT_EQ(LinesWith(lines, "after the stop").size(), 0u);
  EXPECT_EQ(LinesWith(lines, "log closed").size(), 1u);

  ASSERT_TRUE(log.Start(config)) << "a stopped log starts again";
  log.Stop();
}

}  // namespace
