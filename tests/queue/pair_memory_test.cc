// What a (topic, recipient) pair costs the response thread: a few words, so that a whole
// market with many clients fits a 32-bit process. This program counts the bytes it holds
// on the heap (its own operator new), so it is a program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <string>

#include "queue/thread_datafeed.h"
#include "tests/queue/test_support.h"

namespace {

std::atomic<int64_t> g_liveBytes{0};

// Each block carries its size ahead of it.
constexpr std::size_t kHeader = 16;

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  g_liveBytes += static_cast<int64_t>(size);
  return static_cast<char*>(block) + kHeader;
}

void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  char* block = static_cast<char*>(memory) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  g_liveBytes -= static_cast<int64_t>(size);
  std::free(block);
}

void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace {

int CountingSink(CUIData*) { return 0; }

void Build(CQueueRespData& response, const std::string& topic, const std::string& to,
           const CDataTable&) {
  response.SetData("Topic", topic);
  response.SetData("To", to);
}

// 1,000 topics with a row each, 20 recipients each: what the pairs hold once a flush has
// taken them in, and after the flush that sends them all.
TEST(PairMemoryTest, APairCostsTheResponseThreadAFewWords) {
  constexpr int kTopics = 1000, kRecipients = 20;
  queue_test::SteppedClock clock;
  std::deque<CThreadDatafeed::CSource> sources;
  std::set<std::string> names;
  for (int r = 0; r < kRecipients; ++r) names.insert("client-" + std::to_string(r));
  CDataTable row;
  row.SetColumnNumber(1);
  row.InsertItem(-1);
  {
    CThreadDatafeed feed(CountingSink, Build, clock);
    for (int t = 0; t < kTopics; ++t) {
      sources.emplace_back(std::to_string(600000 + t) + ":17").SetRow(row);
    }
    ASSERT_TRUE(feed.Start());
    ASSERT_TRUE(clock.Pass(CThreadDatafeed::kFlushIntervalMs));
    const int64_t before = g_liveBytes.load();
    for (CThreadDatafeed::CSource& source : sources) {
      for (const std::string& name : names) feed.NoteSubscribed(source, name);
    }
    ASSERT_TRUE(clock.Pass(CThreadDatafeed::kFlushIntervalMs));
    ASSERT_TRUE(clock.Pass(CThreadDatafeed::kFlushIntervalMs));
    const int64_t perPair = (g_liveBytes.load() - before) / (kTopics * kRecipients);
    EXPECT_LE(perPair, 96) << "bytes a pair";
  }
}

}  // namespace
