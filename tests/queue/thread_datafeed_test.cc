#include "queue/thread_datafeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/queue/test_support.h"

namespace {

using queue_test::SleepMs;

struct Sent {
  uint64_t atMs;
  std::thread::id thread;
  CUIData message;
  std::string Key() const {
    return message.GetDataString("Topic") + "|" + message.GetDataString("To");
  }
};
using Round = std::vector<Sent>;

// What the sink received. A flush sends its messages back to back; flushes are at least
// 300 ms apart, so a pause longer than this starts a new round.
constexpr uint64_t kRoundGapMs = 150;

class SinkLog {
 public:
  void Add(const CUIData& message) {
    if (int delay = delayMs.load()) SleepMs(delay);
    std::lock_guard<std::mutex> hold(m_mutex);
    m_sent.push_back({platform::MonotonicMs(), std::this_thread::get_id(), message});
    m_changed.notify_all();
  }

  std::vector<Round> Rounds() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return Group(m_sent);
  }

  size_t Count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sent.size();
  }

  // Waits (at most timeoutMs) until `count` rounds are complete, and returns them.
  std::vector<Round> WaitForRounds(size_t count, int timeoutMs = 10000) {
    {
      std::unique_lock<std::mutex> hold(m_mutex);
      m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                         [&] { return Group(m_sent).size() >= count; });
    }
    SleepMs(static_cast<int>(kRoundGapMs) / 2);  // let the last round finish
    std::vector<Round> rounds = Rounds();
    if (rounds.size() > count) rounds.resize(count);
    return rounds;
  }

  // Waits until a round holds a message for `key`; returns the index of that round.
  size_t WaitForKey(const std::string& key, int timeoutMs = 10000) {
    for (uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
         platform::MonotonicMs() < end; SleepMs(20)) {
      std::vector<Round> rounds = Rounds();
      for (size_t i = 0; i < rounds.size(); ++i) {
        for (const Sent& sent : rounds[i]) {
          if (sent.Key() == key) return i;
        }
      }
    }
    ADD_FAILURE() << "never sent: " << key;
    return 0;
  }

  std::atomic<int> delayMs{0};

 private:
  static std::vector<Round> Group(const std::vector<Sent>& sent) {
    std::vector<Round> rounds;
    for (const Sent& one : sent) {
      if (rounds.empty() || one.atMs - rounds.back().back().atMs > kRoundGapMs) {
        rounds.emplace_back();
      }
      rounds.back().push_back(one);
    }
    return rounds;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Sent> m_sent;
};

SinkLog* g_sink = nullptr;

int RecordingSink(CUIData* message) {
  g_sink->Add(*message);
  return 0;
}

CQueueRespData Response(const std::string& topic, const std::string& to, int reqType = 1) {
  CQueueRespData response;
  response.SetData("DATATYPE", 2106);
  response.SetData("REQTYPE", reqType);
  response.SetData("Topic", topic);
  response.SetData("To", to);
  response.SetData("SrcServer", kResponseServerName);
  response.SetData("thread_name", kResponseThreadName);
  return response;
}

std::vector<std::string> KeysOf(const Round& round) {
  std::vector<std::string> keys;
  for (const Sent& sent : round) keys.push_back(sent.Key());
  return keys;
}

class DatafeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_unique<SinkLog>();
    g_sink = sink.get();
  }
  void TearDown() override { g_sink = nullptr; }

  std::unique_ptr<SinkLog> sink;
};

// Each subscriber of a topic keeps its own entry; a later response for the same
// subscriber replaces the scalar keys and keeps the stored table when it has none.
TEST_F(DatafeedTest, KeepsTheLatestResponsePerTopicAndRecipient) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  CQueueRespData first = Response("600000:17", "alice", 11);
  CDataTable table;
  table.SetColumnNumber(1);
  table.InsertItem(-1);
  table.InsertItem(-1);
  first.SetData("Table", table);
  feed.PostTaskCopy(first);
  CQueueRespData second = Response("600000:17", "alice", 12);
  second.SetData("UUID", "second");
  feed.PostTaskCopy(second);
  feed.PostTaskCopy(Response("600000:17", "bob", 13));

  std::vector<Round> rounds = sink->WaitForRounds(2);
  ASSERT_EQ(rounds.size(), 2u);
  const Round& last = rounds[1];
  ASSERT_EQ(KeysOf(last), (std::vector<std::string>{"600000:17|alice", "600000:17|bob"}));
  const CUIData& alice = last[0].message;
  EXPECT_EQ(alice.GetDataLong("REQTYPE"), 12);
  EXPECT_EQ(alice.GetDataString("UUID"), "second");
  CDataTable kept;
  ASSERT_TRUE(alice.GetDataShared("Table", kept));
  EXPECT_EQ(kept.GetRowCount(), 2);
  const CUIData& bob = last[1].message;
  EXPECT_EQ(bob.GetDataLong("REQTYPE"), 13);
  EXPECT_FALSE(bob.HasKey("Table"));
}

// A first response that lacks the container keys is sent with the defaults' empty
// ones; keys outside the envelope never leave the thread.
TEST_F(DatafeedTest, SendsTheEnvelopeOfTheStoredEntry) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  CQueueTaskItem bare;
  bare.SetData("Topic", "600000:17");
  bare.SetData("To", "alice");
  bare.SetData("Extra", "outside");
  feed.PostTaskCopy(bare);

  std::vector<Round> rounds = sink->WaitForRounds(1);
  ASSERT_EQ(rounds.size(), 1u);
  ASSERT_EQ(rounds[0].size(), 1u);
  const CUIData& sent = rounds[0][0].message;
  EXPECT_EQ(sent.GetCount(), 13u);  // eleven scalar keys, "MapData", "TableIndex"
  EXPECT_FALSE(sent.HasKey("Extra"));
  for (const char* key : {"MapData", "TableIndex"}) {
    CUIData nested;
    ASSERT_TRUE(sent.GetDataShared(key, nested)) << key;
    EXPECT_EQ(nested.GetCount(), 0u);
  }
  EXPECT_NE(rounds[0][0].thread, std::this_thread::get_id());
}

TEST_F(DatafeedTest, FlushesInAscendingKeyOrder) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  for (const auto& [topic, to] : std::vector<std::pair<std::string, std::string>>{
           {"b", "x"}, {"a", "y"}, {"B", "z"}, {"a", "x"}}) {
    feed.PostTaskCopy(Response(topic, to));
  }
  std::vector<Round> rounds = sink->WaitForRounds(2);
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(KeysOf(rounds[1]), (std::vector<std::string>{"B|z", "a|x", "a|y", "b|x"}));
}

TEST_F(DatafeedTest, ResponsesWithoutTopicAreNeverSent) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  feed.PostTaskCopy(Response("", "ghost"));
  feed.PostTaskCopy(Response("600000:17", "alice"));
  feed.PostTaskCopy(Response("", "ghost"));
  std::vector<Round> rounds = sink->WaitForRounds(2);
  ASSERT_EQ(rounds.size(), 2u);
  for (const Round& round : rounds) {
    EXPECT_EQ(KeysOf(round), std::vector<std::string>{"600000:17|alice"});
  }
}

// While idle, the stored entries go out again every 300 ms.
TEST_F(DatafeedTest, ResendsEvery300MsWhileIdle) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  uint64_t posted = platform::MonotonicMs();
  feed.PostTaskCopy(Response("600000:17", "alice"));
  std::vector<Round> rounds = sink->WaitForRounds(5);
  ASSERT_EQ(rounds.size(), 5u);
  EXPECT_LE(rounds[0][0].atMs - posted, 900u);
  for (size_t i = 1; i < rounds.size(); ++i) {
    uint64_t gap = rounds[i][0].atMs - rounds[i - 1][0].atMs;
    EXPECT_GE(gap, 250u) << "round " << i;
    EXPECT_LE(gap, 900u) << "round " << i;
    EXPECT_EQ(rounds[i].size(), 1u);
  }
}

// Posts 100 ms apart never let the wait time out; the stored responses must still be
// delivered about every 300 ms, each time with the latest content.
TEST_F(DatafeedTest, DeliversWhilePostsKeepComing) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  constexpr int kPosts = 20;
  uint64_t firstPost = platform::MonotonicMs();
  for (int seq = 1; seq <= kPosts; ++seq) {
    CQueueRespData response = Response("600000:17", "alice");
    response.SetData("UUID", std::to_string(seq));
    feed.PostTaskCopy(response);
    SleepMs(100);
  }
  uint64_t lastPost = platform::MonotonicMs() - 100;

  std::vector<Round> rounds = sink->Rounds();
  std::vector<Round> whilePosting;
  for (const Round& round : rounds) {
    if (round[0].atMs <= lastPost) whilePosting.push_back(round);
  }
  ASSERT_GE(whilePosting.size(), 3u);  // about 6 in 2 s
  EXPECT_LE(whilePosting[0][0].atMs - firstPost, 900u);
  long previous = 0;
  for (size_t i = 0; i < whilePosting.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(whilePosting[i][0].atMs - whilePosting[i - 1][0].atMs, 900u) << "round " << i;
    }
    long seq = whilePosting[i][0].message.GetDataLong("UUID");
    EXPECT_GE(seq, previous);
    previous = seq;
  }
  // Once the posts stop, the idle re-sends carry the last one.
  std::vector<Round> after = sink->WaitForRounds(rounds.size() + 1);
  ASSERT_EQ(after.size(), rounds.size() + 1);
  EXPECT_EQ(after.back()[0].message.GetDataString("UUID"), std::to_string(kPosts));
}

// Posts just under the interval apart: every wait is cut short by a post, yet the
// flushes keep their 300 ms pace instead of falling to one per two posts.
TEST_F(DatafeedTest, FlushesKeepTheirPaceWithPostsJustUnderTheInterval) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  for (int seq = 1; seq <= 10; ++seq) {
    feed.PostTaskCopy(Response("600000:17", "alice"));
    SleepMs(280);
  }
  std::vector<Round> rounds = sink->Rounds();
  ASSERT_GE(rounds.size(), 5u);  // about 9 in 2.8 s; one per two posts when starved
  for (size_t i = 1; i < rounds.size(); ++i) {
    EXPECT_LE(rounds[i][0].atMs - rounds[i - 1][0].atMs, 480u) << "round " << i;
  }
}

// A forget is handled in order with the posts around it: a response posted after it
// is stored again.
TEST_F(DatafeedTest, ForgetEndsTheResendsOfOneRecipient) {
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  feed.PostTaskCopy(Response("600000:17", "alice"));
  feed.PostTaskCopy(Response("600000:17", "bob"));
  sink->WaitForKey("600000:17|bob");

  EXPECT_TRUE(feed.PostForget("600000:17", "alice"));
  EXPECT_TRUE(feed.PostForget("600000:17", "bob"));
  feed.PostTaskCopy(Response("600000:17", "bob", 9));
  EXPECT_TRUE(feed.PostForget("unknown:17", "nobody"));
  feed.PostTaskCopy(Response("600000:17", "carol"));

  size_t firstWithCarol = sink->WaitForKey("600000:17|carol");
  std::vector<Round> rounds = sink->WaitForRounds(firstWithCarol + 3);
  ASSERT_EQ(rounds.size(), firstWithCarol + 3);
  for (size_t i = firstWithCarol; i < rounds.size(); ++i) {
    ASSERT_EQ(KeysOf(rounds[i]), (std::vector<std::string>{"600000:17|bob", "600000:17|carol"}))
        << "round " << i;
    EXPECT_EQ(rounds[i][0].message.GetDataLong("REQTYPE"), 9);
  }
}

// Each response lands in the entry of its own topic and recipient, whether or not that
// entry follows the one stored last, and whatever the shape of the posts around it:
// items of other keys, a topic that is a number, a forget.
TEST_F(DatafeedTest, EachResponseLandsInItsOwnEntry) {
  CThreadDatafeed feed(RecordingSink);
  for (const auto& [to, reqType] :
       std::vector<std::pair<std::string, int>>{{"alice", 1}, {"bob", 2}, {"carol", 3}}) {
    feed.PostTaskCopy(Response("600000:17", to, reqType));
  }
  feed.PostTaskCopy(Response("600000:17", "alice", 4));
  feed.PostTaskCopy(Response("600000:17", "carol", 5));  // bob's entry comes first
  CQueueRespData numbered = Response("", "alice", 6);
  numbered.SetData("Topic", 700000);
  feed.PostTaskCopy(numbered);
  EXPECT_TRUE(feed.PostForget("600000:17", "alice"));
  ASSERT_TRUE(feed.Start());  // one backlog

  std::vector<Round> rounds = sink->WaitForRounds(1);
  ASSERT_EQ(rounds.size(), 1u);
  ASSERT_EQ(KeysOf(rounds[0]),
            (std::vector<std::string>{"600000:17|bob", "600000:17|carol", "700000|alice"}));
  std::vector<long> reqTypes;
  for (const Sent& sent : rounds[0]) reqTypes.push_back(sent.message.GetDataLong("REQTYPE"));
  EXPECT_EQ(reqTypes, (std::vector<long>{2, 5, 6}));
}

// A response to many recipients is stored for each, as the same response posted to
// each in turn with its own "To" would be; the entries then live on separately.
TEST_F(DatafeedTest, AResponseToManyIsStoredAsOnePerRecipient) {
  auto toMany = [](const std::string& topic, const std::string& to,
                   const std::vector<std::string>& recipients, int reqType) {
    CQueueRespData response = Response(topic, to, reqType);
    CUIData list;
    for (const std::string& recipient : recipients) list.SetData(recipient, true);
    response.SetData(CThreadDatafeed::kRecipientsKey, list);
    return response;
  };
  // What each feed is posted, in order: (topic, recipients, request type), a forget of
  // (topic, recipient) where the request type is 0.
  struct Post {
    std::string topic;
    std::vector<std::string> recipients;
    int reqType;
  };
  const std::vector<Post> posts = {
      {"600000:17", {"alice", "bob", "carol"}, 3},
      {"600000:17", {"bob"}, 7},
      {"600000:17", {"alice"}, 0},
      {"600001:17", {}, 4},  // to no one: nothing stored
      {"600002:17", {"dan"}, 5},
  };
  auto flushOnce = [this](const std::function<void(CThreadDatafeed&)>& post) {
    sink = std::make_unique<SinkLog>();
    g_sink = sink.get();
    CThreadDatafeed feed(RecordingSink);
    post(feed);
    EXPECT_TRUE(feed.Start());
    std::vector<Round> rounds = sink->WaitForRounds(1);
    std::vector<std::string> sent;
    if (!rounds.empty()) {
      for (const Sent& one : rounds[0]) sent.push_back(one.message.ToJson());
    }
    return sent;
  };
  const std::vector<std::string> perRecipient = flushOnce([&](CThreadDatafeed& feed) {
    for (const Post& p : posts) {
      for (const std::string& to : p.recipients) {
        if (p.reqType == 0) {
          feed.PostForget(p.topic, to);
        } else {
          feed.PostTaskCopy(Response(p.topic, to, p.reqType));
        }
      }
    }
  });
  const std::vector<std::string> together = flushOnce([&](CThreadDatafeed& feed) {
    for (const Post& p : posts) {
      if (p.reqType == 0) {
        for (const std::string& to : p.recipients) feed.PostForget(p.topic, to);
      } else {
        // A response to one names someone else as "To": the recipients decide.
        std::string to = p.recipients.size() == 1 ? "zed" : "";
        if (p.recipients.size() > 1) to = p.recipients[0];
        feed.PostTaskCopy(toMany(p.topic, to, p.recipients, p.reqType));
      }
    }
  });
  ASSERT_EQ(perRecipient.size(), 3u);  // bob, carol, dan
  EXPECT_EQ(together, perRecipient);
}

TEST_F(DatafeedTest, NullSinkDropsEverything) {
  CThreadDatafeed feed(nullptr);
  ASSERT_TRUE(feed.Start());
  feed.PostTaskCopy(Response("600000:17", "alice"));
  SleepMs(700);  // two flushes with nowhere to go
  EXPECT_EQ(sink->Count(), 0u);
}

// Destroying the thread while it flushes or waits stops it first: nothing is sent once
// the object is gone.
TEST_F(DatafeedTest, DestroyingARunningThreadIsSafe) {
  sink->delayMs = 20;  // flushes take long enough to be caught in the middle
  for (int round = 0; round < 10; ++round) {
    auto feed = std::make_unique<CThreadDatafeed>(RecordingSink);
    ASSERT_TRUE(feed->Start());
    for (const char* to : {"alice", "bob", "carol"}) feed->PostTaskCopy(Response("t:17", to));
    SleepMs((round * 70) % 400);
  }
  size_t sent = sink->Count();
  SleepMs(700);
  EXPECT_EQ(sink->Count(), sent);
}

// ---- Sources: rows handed over in place, responses built at a flush ------------------

// The builder of these tests: the row's one cell in "REQTYPE", so that a message tells
// which state of the row it was built from.
void BuildFromRow(CQueueRespData& response, const std::string& topic, const std::string& to,
                  const CDataTable& row) {
  response.SetData("DATATYPE", 2106);
  response.SetData("REQTYPE", row.GetItemLong(0, 0));
  response.SetData("Topic", topic);
  response.SetData("To", to);
}

CDataTable RowOf(long value) {
  CDataTable row;
  row.SetColumnNumber(1);
  row.SetColumnProperty(0, "name", "v");
  row.InsertItem(-1);
  row.SetItemText(0, "v", static_cast<int>(value));
  return row;
}

CThreadDatafeed::Recipients Recipients(std::initializer_list<const char*> names) {
  return std::make_shared<const std::vector<std::string>>(names.begin(), names.end());
}

class DatafeedSourceTest : public DatafeedTest {
 protected:
  // A push as the push path makes one: the row written, then the push noted.
  void Push(long value, std::initializer_list<const char*> to) {
    CThreadDatafeed::CHandOver handOver(feed);
    row = RowOf(value);
    handOver.NotePush(source, Recipients(to));
  }
  void Forget(const char* to) {
    CThreadDatafeed::CHandOver handOver(feed);
    handOver.NoteForget(source, to);
  }
  // The values of the last complete round, by recipient.
  std::map<std::string, long> LastRound(size_t rounds = 2) {
    std::map<std::string, long> values;
    const std::vector<Round> got = sink->WaitForRounds(rounds);
    if (got.size() < rounds) return values;
    for (const Sent& sent : got.back()) {
      values[sent.message.GetDataString("To")] = sent.message.GetDataLong("REQTYPE");
    }
    return values;
  }
  // The source and its row outlive the thread.
  CThreadDatafeed::CSource source{"600000:17"};
  CDataTable row;
  CThreadDatafeed feed{RecordingSink, BuildFromRow};
};

// Whatever came before a flush, in whatever order, it sends what posting every push
// and forget in turn would have left: each recipient the latest push made while it was
// subscribed, and nothing to one forgotten since.
TEST_F(DatafeedSourceTest, AFlushSendsTheStateTheNotesLeft) {
  {
    CThreadDatafeed::CHandOver handOver(feed);
    handOver.SetRow(source, &row);
  }
  Push(1, {"alice", "bob"});
  Forget("bob");       // after the push: bob gets nothing of it
  Push(2, {"alice"});  // replaces alice's
  Forget("alice");
  Push(3, {"alice", "carol"});  // alice back: she gets this one
  ASSERT_TRUE(feed.Start());
  EXPECT_EQ(LastRound(1), (std::map<std::string, long>{{"alice", 3}, {"carol", 3}}));
  Forget("carol");
  EXPECT_EQ(LastRound(3), (std::map<std::string, long>{{"alice", 3}}));
}

// A snapshot that replaces the row before a flush sends a push leaves that push its row;
// the next push is built from the new row.
TEST_F(DatafeedSourceTest, ARowReplacedBeforeTheFlushKeepsThePushsRow) {
  {
    CThreadDatafeed::CHandOver handOver(feed);
    handOver.SetRow(source, &row);
  }
  Push(5, {"alice"});
  {
    CThreadDatafeed::CHandOver handOver(feed);
    handOver.SetRow(source, &row);
    row = RowOf(100);  // the snapshot's
  }
  ASSERT_TRUE(feed.Start());
  EXPECT_EQ(LastRound(1), (std::map<std::string, long>{{"alice", 5}}));
  Push(6, {"alice"});
  EXPECT_EQ(sink->WaitForKey("600000:17|alice"), 0u);
  for (int round = 2; round < 6; ++round) {
    if (LastRound(static_cast<size_t>(round))["alice"] == 6) return;
  }
  ADD_FAILURE() << "the push after the snapshot never arrived";
}

}  // namespace
