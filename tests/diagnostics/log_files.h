// A folder of its own for each test of the diagnostics, and the lines of the files
// written there.
#ifndef ZIDIDIRERA_TESTS_DIAGNOSTICS_LOG_FILES_H_
#define ZIDIDIRERA_TESTS_DIAGNOSTICS_LOG_FILES_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace diagtest {

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zdr-diag-") + test->test_suite_name() + "." + test->name();
    for (char& c : name) c = (c == '/') ? '-' : c;
    m_folder = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  std::string PathOf(const std::string& file) const { return (m_folder / file).string(); }

  std::filesystem::path m_folder;
};

// The file's lines without their line ends; none when it cannot be read.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that hold `text`.
inline std::vector<std::string> LinesWith(const std::vector<std::string>& lines,
                                          const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Polls `done` every 10 ms for up to `timeoutMs`; whether it became true.
inline bool Eventually(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace diagtest

#endif  // ZIDIDIRERA_TESTS_DIAGNOSTICS_LOG_FILES_H_
