#include "queue/thread_datafeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/queue/test_support.h"
#include "zididirera/plugin_api.h"

namespace {

using queue_test::SleepMs;
using queue_test::SteppedClock;

constexpr uint32_t kIntervalMs = CThreadDatafeed::kFlushIntervalMs;

struct Sent {
  uint64_t atMs;  // on the sink's clock
  std::thread::id thread;
  CUIData message;
  std::string Key() const {
    return message.GetDataString("Topic") + "|" + message.GetDataString("To");
  }
};

// What the sink received, and when. Safe for concurrent use.
class SinkLog {
 public:
  explicit SinkLog(Clock& clock) : m_clock(clock) {}

  void Add(const CUIData& message) {
    if (int delay = delayMs.load()) SleepMs(delay);
    if (onAdd) onAdd();
    const uint64_t atMs = m_clock.NowMs();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_sent.push_back({atMs, std::this_thread::get_id(), message});
    m_changed.notify_all();
  }

  size_t Count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sent.size();
  }

  // What was received from the `first`th message on.
  std::vector<Sent> From(size_t first) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (first >= m_sent.size()) return {};
    return std::vector<Sent>(m_sent.begin() + static_cast<std::ptrdiff_t>(first), m_sent.end());
  }

  // Waits, at most 10 s, until `count` messages came; returns them all.
  std::vector<Sent> WaitForCount(size_t count) {
    std::unique_lock<std::mutex> hold(m_mutex);
    const bool came =
        m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_sent.size() >= count; });
    EXPECT_TRUE(came) << m_sent.size() << " of " << count << " messages came";
    return m_sent;
  }

  std::atomic<int> delayMs{0};
  // Called before each message is timed, on the sink's thread; set before the feed starts.
  std::function<void()> onAdd;

 private:
  Clock& m_clock;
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
  response.SetData("DATATYPE", zididirera::kDataPushedQuote);
  response.SetData("REQTYPE", reqType);
  response.SetData("Topic", topic);
  response.SetData("To", to);
  response.SetData("SrcServer", kResponseServerName);
  response.SetData("thread_name", kResponseThreadName);
  return response;
}

std::vector<std::string> KeysOf(const std::vector<Sent>& sent) {
  std::vector<std::string> keys;
  for (const Sent& one : sent) keys.push_back(one.Key());
  return keys;
}

// The feeds of these tests run on a clock the test steps, one feed at a time, and send
// to a log that times what it receives on that clock.
class DatafeedTest : public ::testing::Test {
 protected:
  DatafeedTest() { g_sink = &sink; }

  // Lets `ms` pass once the worker has taken in what was posted, and returns what the
  // flushes this made due sent.
  std::vector<Sent> Pass(uint64_t ms) {
    EXPECT_TRUE(clock.WaitUntilIdle()) << "the worker was busy before the time moved";
    const size_t first = sink.Count();
    clock.Advance(ms);
    EXPECT_TRUE(clock.WaitUntilIdle()) << "the worker was busy after the time moved";
    return sink.From(first);
  }

  // Calls `post(n)` every `everyMs` for 2 s, the n-th time with "REQTYPE" n, to a feed
  // made at the clock's present time, and expects a flush every 300 ms from then on,
  // each with the latest post, and once the posts stop, the next flush with the last
  // one. The time moves 20 ms at a time, so a flush late by one step shows.
  void ExpectFlushesEvery300Ms(uint32_t everyMs, const std::function<void(int)>& post) {
    constexpr uint64_t kStepMs = 20, kPostingMs = 2000;
    const uint64_t startMs = clock.NowMs();
    std::vector<Sent> flushed;
    int posts = 0;
    for (uint64_t t = 0; t < kPostingMs; t += kStepMs) {
      if (t % everyMs == 0) post(++posts);
      for (Sent& sent : Pass(kStepMs)) flushed.push_back(std::move(sent));
    }
    ASSERT_EQ(flushed.size(), kPostingMs / kIntervalMs);
    for (size_t i = 0; i < flushed.size(); ++i) {
      const uint64_t atMs = (i + 1) * kIntervalMs;
      EXPECT_EQ(flushed[i].atMs - startMs, atMs) << "flush " << i;
      // The latest post made before its moment: one made at that moment comes after the
      // time moved.
      EXPECT_EQ(flushed[i].message.GetDataLong("REQTYPE"),
                static_cast<long>((atMs - 1) / everyMs + 1))
          << "flush " << i;
    }
    const std::vector<Sent> idle = Pass(kIntervalMs);
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].message.GetDataLong("REQTYPE"), posts);
  }

  SteppedClock clock;
  SinkLog sink{clock};
};

// Each subscriber of a topic keeps its own entry; a later response for the same
// subscriber replaces the scalar keys and keeps the stored table when it has none.
TEST_F(DatafeedTest, KeepsTheLatestResponsePerTopicAndRecipient) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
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

  const std::vector<Sent> sent = Pass(kIntervalMs);
  ASSERT_EQ(KeysOf(sent), (std::vector<std::string>{"600000:17|alice", "600000:17|bob"}));
  const CUIData& alice = sent[0].message;
  EXPECT_EQ(alice.GetDataLong("REQTYPE"), 12);
  EXPECT_EQ(alice.GetDataString("UUID"), "second");
  CDataTable kept;
  ASSERT_TRUE(alice.GetDataShared("Table", kept));
  EXPECT_EQ(kept.GetRowCount(), 2);
  const CUIData& bob = sent[1].message;
  EXPECT_EQ(bob.GetDataLong("REQTYPE"), 13);
  EXPECT_FALSE(bob.HasKey("Table"));
}

// A first response that lacks the container keys is sent with the defaults' empty
// ones; keys outside the envelope never leave the thread.
TEST_F(DatafeedTest, SendsTheEnvelopeOfTheStoredEntry) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
  ASSERT_TRUE(feed.Start());
  CQueueTaskItem bare;
  bare.SetData("Topic", "600000:17");
  bare.SetData("To", "alice");
  bare.SetData("Extra", "outside");
  feed.PostTaskCopy(bare);

  const std::vector<Sent> sent = Pass(kIntervalMs);
  ASSERT_EQ(sent.size(), 1u);
  const CUIData& message = sent[0].message;
  EXPECT_EQ(message.GetCount(), 13u);  // eleven scalar keys, "MapData", "TableIndex"
  EXPECT_FALSE(message.HasKey("Extra"));
  for (const char* key : {"MapData", "TableIndex"}) {
    CUIData nested;
    ASSERT_TRUE(message.GetDataShared(key, nested)) << key;
    EXPECT_EQ(nested.GetCount(), 0u);
  }
  EXPECT_NE(sent[0].thread, std::this_thread::get_id());
}

TEST_F(DatafeedTest, FlushesInAscendingKeyOrder) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
  ASSERT_TRUE(feed.Start());
  for (const auto& [topic, to] : std::vector<std::pair<std::string, std::string>>{
           {"b", "x"}, {"a", "y"}, {"B", "z"}, {"a", "x"}}) {
    feed.PostTaskCopy(Response(topic, to));
  }
  EXPECT_EQ(KeysOf(Pass(kIntervalMs)), (std::vector<std::string>{"B|z", "a|x", "a|y", "b|x"}));
}

TEST_F(DatafeedTest, ResponsesWithoutTopicAreNeverSent) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
  ASSERT_TRUE(feed.Start());
  feed.PostTaskCopy(Response("", "ghost"));
  feed.PostTaskCopy(Response("600000:17", "alice"));
  feed.PostTaskCopy(Response("", "ghost"));
  for (int flush = 0; flush < 2; ++flush) {
    EXPECT_EQ(KeysOf(Pass(kIntervalMs)), std::vector<std::string>{"600000:17|alice"})
        << "flush " << flush;
  }
}

// While idle, the stored entries go out again every 300 ms: not a moment earlier, and
// the same each time.
TEST_F(DatafeedTest, ResendsEvery300MsWhileIdle) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
  ASSERT_TRUE(feed.Start());
  feed.PostTaskCopy(Response("600000:17", "alice", 7));
  for (int flush = 0; flush < 4; ++flush) {
    EXPECT_TRUE(Pass(kIntervalMs - 1).empty()) << "flush " << flush;
    const std::vector<Sent> sent = Pass(1);
    ASSERT_EQ(KeysOf(sent), std::vector<std::string>{"600000:17|alice"}) << "flush " << flush;
    EXPECT_EQ(sent[0].message.GetDataLong("REQTYPE"), 7);
  }
}

// Posts that keep coming cut every wait short; the stored responses must still go out
// every 300 ms, with the latest content, whether the posts come much more often than
// that or just under it (where a flush late until the next post would make one per
// two posts).
TEST_F(DatafeedTest, FlushesEvery300MsWhilePostsKeepComing) {
  for (uint32_t everyMs : {100u, 280u}) {
    SCOPED_TRACE("posts every " + std::to_string(everyMs) + " ms");
    CThreadDatafeed feed(RecordingSink, nullptr, clock);
    ASSERT_TRUE(feed.Start());
    ExpectFlushesEvery300Ms(
        everyMs, [&](int seq) { feed.PostTaskCopy(Response("600000:17", "alice", seq)); });
  }
}

// A worker that takes in a backlog after its flush fell due flushes once it has handled
// it, without waiting first.
TEST_F(DatafeedTest, FlushesABacklogTakenInWhenTheFlushIsDue) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
  feed.PostTaskCopy(Response("600000:17", "alice"));
  clock.Advance(kIntervalMs);
  ASSERT_TRUE(feed.Start());
  ASSERT_TRUE(clock.WaitUntilIdle());
  EXPECT_EQ(KeysOf(sink.From(0)), std::vector<std::string>{"600000:17|alice"});
}

// The same timing on the system clock, with margins that hold on a loaded machine and
// under Wine: flushes about 300 ms apart while posts come every 100 ms, and again
// once they stop, the latest post in each.
TEST_F(DatafeedTest, OnTheSystemClockFlushesAbout300MsApartBusyOrIdle) {
  SinkLog systemSink(Clock::System());
  g_sink = &systemSink;
  CThreadDatafeed feed(RecordingSink);
  ASSERT_TRUE(feed.Start());
  constexpr int kPosts = 15;
  const uint64_t firstPostMs = platform::MonotonicMs();
  for (int seq = 1; seq <= kPosts; ++seq) {
    feed.PostTaskCopy(Response("600000:17", "alice", seq));
    SleepMs(100);
  }
  const uint64_t lastPostMs = platform::MonotonicMs() - 100;
  size_t whilePosting = 0;
  for (const Sent& sent : systemSink.From(0)) whilePosting += sent.atMs <= lastPostMs ? 1 : 0;
  EXPECT_GE(whilePosting, 3u);  // about 5 in 1.5 s

  const std::vector<Sent> sent = systemSink.WaitForCount(systemSink.Count() + 3);  // 3 while idle
  ASSERT_GE(sent.size(), 4u);
  EXPECT_LE(sent[0].atMs - firstPostMs, 900u);
  for (size_t i = 1; i < sent.size(); ++i) {
    const uint64_t gapMs = sent[i].atMs - sent[i - 1].atMs;
    EXPECT_GE(gapMs, 250u) << "flush " << i;
    EXPECT_LE(gapMs, 900u) << "flush " << i;
    EXPECT_GE(sent[i].message.GetDataLong("REQTYPE"), sent[i - 1].message.GetDataLong("REQTYPE"));
  }
  EXPECT_EQ(sent.back().message.GetDataLong("REQTYPE"), kPosts);
}

// A forget is handled in order with the posts around it: a response posted after it
// is stored again.
TEST_F(DatafeedTest, ForgetEndsTheResendsOfOneRecipient) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
  ASSERT_TRUE(feed.Start());
  feed.PostTaskCopy(Response("600000:17", "alice"));
  feed.PostTaskCopy(Response("600000:17", "bob"));
  ASSERT_EQ(KeysOf(Pass(kIntervalMs)),
            (std::vector<std::string>{"600000:17|alice", "600000:17|bob"}));

  EXPECT_TRUE(feed.PostForget("600000:17", "alice"));
  EXPECT_TRUE(feed.PostForget("600000:17", "bob"));
  feed.PostTaskCopy(Response("600000:17", "bob", 9));
  EXPECT_TRUE(feed.PostForget("unknown:17", "nobody"));
  feed.PostTaskCopy(Response("600000:17", "carol"));
  for (int flush = 0; flush < 2; ++flush) {
    const std::vector<Sent> sent = Pass(kIntervalMs);
    ASSERT_EQ(KeysOf(sent), (std::vector<std::string>{"600000:17|bob", "600000:17|carol"}))
        << "flush " << flush;
    EXPECT_EQ(sent[0].message.GetDataLong("REQTYPE"), 9);
  }
}

// Each response lands in the entry of its own topic and recipient, whether or not that
// entry follows the one stored last, and whatever the shape of the posts around it:
// items of other keys, a topic that is a number, a forget.
TEST_F(DatafeedTest, EachResponseLandsInItsOwnEntry) {
  CThreadDatafeed feed(RecordingSink, nullptr, clock);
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

  const std::vector<Sent> sent = Pass(kIntervalMs);
  ASSERT_EQ(KeysOf(sent),
            (std::vector<std::string>{"600000:17|bob", "600000:17|carol", "700000|alice"}));
  std::vector<long> reqTypes;
  for (const Sent& one : sent) reqTypes.push_back(one.message.GetDataLong("REQTYPE"));
  EXPECT_EQ(reqTypes, (std::vector<long>{2, 5, 6}));
}

// Flushes with nowhere to go drop what they would send, and the worker carries on.
TEST_F(DatafeedTest, NullSinkDropsEverything) {
  CThreadDatafeed feed(nullptr, nullptr, clock);
  ASSERT_TRUE(feed.Start());
  feed.PostTaskCopy(Response("600000:17", "alice"));
  EXPECT_TRUE(clock.Pass(kIntervalMs));
  feed.PostTaskCopy(Response("600000:17", "bob"));
  EXPECT_TRUE(clock.Pass(kIntervalMs));
  EXPECT_EQ(sink.Count(), 0u);
}

// Destroying the thread while it flushes or waits stops it first: nothing is sent once
// the object is gone.
TEST_F(DatafeedTest, DestroyingARunningThreadIsSafe) {
  sink.delayMs = 20;  // a flush takes long enough to be caught in the middle
  for (bool midFlush : {false, true}) {
    SCOPED_TRACE(midFlush ? "while it flushes" : "while it waits");
    auto feed = std::make_unique<CThreadDatafeed>(RecordingSink, nullptr, clock);
    ASSERT_TRUE(feed->Start());
    for (const char* to : {"alice", "bob", "carol"}) feed->PostTaskCopy(Response("t:17", to));
    ASSERT_TRUE(clock.WaitUntilIdle());
    if (midFlush) {
      const size_t before = sink.Count();
      clock.Advance(kIntervalMs);
      sink.WaitForCount(before + 1);
    }
    feed.reset();
    const size_t sent = sink.Count();
    clock.Advance(kIntervalMs);  // a flush would be due, were the worker still there
    SleepMs(50);
    EXPECT_EQ(sink.Count(), sent);
  }
}

// A host so slow that every flush overruns its slot: the flushes follow one another, and
// the thread still stops when told to, between two of them.
TEST_F(DatafeedTest, AThreadWhoseEveryFlushOverrunsStillStops) {
  sink.onAdd = [this] { clock.Advance(2 * kIntervalMs); };
  auto feed = std::make_unique<CThreadDatafeed>(RecordingSink, nullptr, clock);
  ASSERT_TRUE(feed->Start());
  feed->PostTaskCopy(Response("t:17", "alice"));
  clock.Advance(kIntervalMs);
  sink.WaitForCount(3);  // one flush after another, with no time passing between them
  feed.reset();          // returns: the worker looked for the stop between two flushes
  const size_t sent = sink.Count();
  SleepMs(50);
  EXPECT_EQ(sink.Count(), sent);
}

// ---- Sources: a topic's row and latest push, sent to its pairs at a flush -------------

// The builder of these tests: the row's one cell in "REQTYPE", so that a message tells
// which state of the row it was built from.
void BuildFromRow(CQueueRespData& response, const std::string& topic, const std::string& to,
                  const CDataTable& row) {
  response.SetData("DATATYPE", zididirera::kDataPushedQuote);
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

// A pushed record of these tests is one int, which the writer adds to the row's cell:
// a message then tells both the row and the push it was built from.
void WriteRecord(CDataTable& row, const unsigned char* record) {
  int32_t value = 0;
  std::memcpy(&value, record, sizeof value);
  row.SetItemText(0, "v", static_cast<int>(row.GetItemLong(0, 0) + value));
}

class DatafeedSourceTest : public DatafeedTest {
 protected:
  void Push(int32_t value) {
    unsigned char record[sizeof value];
    std::memcpy(record, &value, sizeof value);
    source.WritePush(record, sizeof record);
  }
  void Subscribe(const std::string& to) { feed.NoteSubscribed(source, Name(to)); }
  void Unsubscribe(const std::string& to) { feed.NoteUnsubscribed(source, Name(to)); }
  // The values the next flush sends, by recipient.
  std::map<std::string, long> NextFlush() {
    std::map<std::string, long> values;
    for (const Sent& sent : Pass(feed.IntervalMs())) {
      values[sent.message.GetDataString("To")] = sent.message.GetDataLong("REQTYPE");
    }
    return values;
  }
  // Recipients' names, kept for the feed's life as the plug-in keeps them.
  const std::string& Name(const std::string& to) { return *names.insert(to).first; }

  std::set<std::string> names;
  // The source outlives the thread.
  CThreadDatafeed::CSource source{"600000:17"};
  CThreadDatafeed feed{RecordingSink, BuildFromRow, clock, WriteRecord};
};

using Flushed = std::map<std::string, long>;

// Whatever came before a flush, in whatever order, it sends what the subscriptions of
// that moment and the latest push leave: each subscriber the row with the latest push,
// once it was pushed while subscribed, and nothing to one that left.
TEST_F(DatafeedSourceTest, AFlushSendsTheLatestPushToTheSubscribersOfTheMoment) {
  Subscribe("alice");
  Subscribe("bob");
  source.SetRow(RowOf(100));
  Push(1);
  Unsubscribe("bob");
  Push(2);  // replaces the first
  Subscribe("carol");
  ASSERT_TRUE(feed.Start());
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 102}, {"carol", 102}}));
  Unsubscribe("carol");
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 102}}));
  Push(7);  // written onto the row, not onto the push before
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 107}}));
}

// A subscriber that comes after the last push gets the stored quote as those before it
// do; one that comes while the topic has a row and no push gets the row; without a row
// nothing is sent, and a push without a row is dropped.
TEST_F(DatafeedSourceTest, ALateSubscriberGetsWhatIsStored) {
  Subscribe("alice");
  Push(5);  // no row yet: dropped
  ASSERT_TRUE(feed.Start());
  EXPECT_EQ(NextFlush(), Flushed{});
  source.SetRow(RowOf(10));
  Subscribe("bob");  // a row, no push: bob is sent the row, alice waits for a push
  EXPECT_EQ(NextFlush(), (Flushed{{"bob", 10}}));
  Push(1);
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 11}, {"bob", 11}}));
  Subscribe("carol");  // after the last push
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 11}, {"bob", 11}, {"carol", 11}}));
}

// A snapshot that replaces the row before a flush took the push in leaves that push the
// row it was written onto; the next push is written onto the new row.
TEST_F(DatafeedSourceTest, ARowReplacedBeforeTheFlushKeepsThePushsRow) {
  Subscribe("alice");
  source.SetRow(RowOf(100));
  Push(5);
  source.SetRow(RowOf(200));
  ASSERT_TRUE(feed.Start());
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 105}}));
  Push(6);
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 206}}));
}

// A recipient subscribed to two instruments of one topic keeps it until it leaves both.
TEST_F(DatafeedSourceTest, ARecipientKeepsATopicUntilItLeavesEveryInstrumentOfIt) {
  source.SetRow(RowOf(1));
  Subscribe("alice");
  Subscribe("alice");
  ASSERT_TRUE(feed.Start());
  Unsubscribe("alice");
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 1}}));
  Unsubscribe("alice");
  EXPECT_EQ(NextFlush(), Flushed{});
}

// Pushes just under the interval apart keep the flushes' pace as posts do.
TEST_F(DatafeedSourceTest, FlushesEvery300MsWhilePushesKeepComing) {
  source.SetRow(RowOf(0));
  Subscribe("alice");
  ASSERT_TRUE(feed.Start());
  ExpectFlushesEvery300Ms(280, [&](int seq) { Push(seq); });
}

// With changes only, a flush sends a pair the row it has not sent it yet, and nothing
// while the topic is quiet.
TEST_F(DatafeedSourceTest, ChangesOnlySendsEachStateOncePerPair) {
  feed.SetChangesOnly(true);
  source.SetRow(RowOf(0));
  Subscribe("alice");
  Push(1);
  ASSERT_TRUE(feed.Start());
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 1}}));
  EXPECT_EQ(NextFlush(), Flushed{});
  Subscribe("bob");  // never sent: gets the state of now
  EXPECT_EQ(NextFlush(), (Flushed{{"bob", 1}}));
  Push(2);
  EXPECT_EQ(NextFlush(), (Flushed{{"alice", 2}, {"bob", 2}}));
  EXPECT_EQ(NextFlush(), Flushed{});
}

// Flushes start on a grid of the interval set, counted from the feed's start.
TEST_F(DatafeedSourceTest, FlushesOnTheGridOfTheIntervalSet) {
  feed.SetIntervalMs(50);
  source.SetRow(RowOf(0));
  Subscribe("alice");
  const uint64_t startMs = clock.NowMs();
  ASSERT_TRUE(feed.Start());
  std::vector<uint64_t> at;
  for (int step = 0; step < 20; ++step) {
    for (const Sent& sent : Pass(10)) at.push_back(sent.atMs - startMs);
  }
  EXPECT_EQ(at, (std::vector<uint64_t>{50, 100, 150, 200}));
}

// A flush that overruns its slot is followed at once, not after a further interval.
TEST_F(DatafeedSourceTest, AFlushThatOverrunsItsSlotIsFollowedAtOnce) {
  source.SetRow(RowOf(0));
  Subscribe("alice");
  const uint64_t startMs = clock.NowMs();
  std::atomic<bool> slow{true};
  sink.onAdd = [&] {
    if (slow.exchange(false)) clock.Advance(450);  // the first flush takes 450 ms
  };
  ASSERT_TRUE(feed.Start());
  std::vector<uint64_t> at;
  for (int step = 0; step < 20; ++step) {
    for (const Sent& sent : Pass(50)) at.push_back(sent.atMs - startMs);
  }
  ASSERT_GE(at.size(), 3u);
  EXPECT_EQ(at[0], 750u);  // received when the slow flush was over
  EXPECT_EQ(at[1], 750u);  // the next slot (600) had begun: at once
  EXPECT_EQ(at[2], 900u);  // then the grid again
}

}  // namespace
