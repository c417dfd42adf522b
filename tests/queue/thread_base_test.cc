#include "queue/thread_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/queue/test_support.h"

namespace {

using queue_test::CountedItem;
using queue_test::CountOf;
using queue_test::Events;
using queue_test::SleepMs;

// Logs "task <id>" per item and "timeout" per timeout. An item with the key "block"
// holds its handler at the gate until the test opens it.
class RecordingThread : public CThreadBase {
 public:
  explicit RecordingThread(uint32_t timeoutMs = 1000) { m_waitTimeoutMs = timeoutMs; }
  ~RecordingThread() override { StopAndJoin(); }

  unsigned Run() override {
    ++runs;
    return CThreadBase::Run();
  }
  void OnTask(CQueueTaskItem* item) override {
    std::unique_ptr<CQueueTaskItem> owned(item);
    log.Add("task " + owned->GetDataString("id"));
    if (owned->HasKey("block")) gate.Wait();
    if (owned->HasKey("throw")) throw std::runtime_error("handler failed");
  }
  void OnTimeout() override {
    log.Add("timeout");
    if (throwOnTimeout) throw std::runtime_error("timeout failed");
  }

  queue_test::EventLog log;
  queue_test::Gate gate;
  std::atomic<int> runs{0};
  std::atomic<bool> throwOnTimeout{false};
};

CQueueTaskItem* Task(int id, bool block = false) {
  auto* item = new CountedItem(id);
  if (block) item->SetData("block", true);
  return item;
}

std::vector<std::string> TaskNames(const Events& events) {
  std::vector<std::string> names;
  for (const auto& event : events) {
    if (event.what != "timeout") names.push_back(event.what);
  }
  return names;
}

auto HasTasks(size_t count) {
  return [count](const Events& events) { return TaskNames(events).size() >= count; };
}

auto HasTimeouts(size_t count) {
  return [count](const Events& events) { return CountOf(events, "timeout") >= count; };
}

class ThreadBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { CountedItem::destroyed = 0; }
};

TEST_F(ThreadBaseTest, HandlesPostsInPostingOrder) {
  const std::vector<std::string> expected = {"task 0", "task 1", "task 2", "task 3"};
  // Posted while the worker waits for work.
  {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    SleepMs(50);
    for (int id = 0; id < 4; ++id) ASSERT_TRUE(thread.PostTask(Task(id)));
    EXPECT_EQ(TaskNames(thread.log.WaitUntil(HasTasks(4), 10000)), expected);
  }
  // Three posted while the worker is busy with the first.
  {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.PostTask(Task(0, true)));
    thread.log.WaitUntil(HasTasks(1), 10000);
    for (int id = 1; id < 4; ++id) ASSERT_TRUE(thread.PostTask(Task(id)));
    thread.gate.Open();
    EXPECT_EQ(TaskNames(thread.log.WaitUntil(HasTasks(4), 10000)), expected);
  }
  EXPECT_EQ(CountedItem::destroyed, 8);
}

// Timeout 1000 ms: posts 100 ms apart never let a wait time out; once they stop, a
// timeout follows about 1000 ms after the last one and then every 1000 ms.
TEST_F(ThreadBaseTest, TimesOutOnlyWhenIdle) {
  RecordingThread thread;
  ASSERT_TRUE(thread.Start());
  constexpr int kPosts = 20;
  for (int id = 0; id < kPosts; ++id) {
    thread.PostTask(Task(id));
    SleepMs(100);
  }
  Events events = thread.log.WaitUntil(HasTimeouts(2), 10000);
  ASSERT_EQ(TaskNames(events).size(), size_t{kPosts});
  ASSERT_EQ(CountOf(events, "timeout"), 2u);
  ASSERT_EQ(events.size(), size_t{kPosts} + 2);
  // Every task came before the first timeout.
  const auto& lastTask = events[kPosts - 1];
  const auto& first = events[kPosts];
  const auto& second = events[kPosts + 1];
  EXPECT_EQ(first.what, "timeout");
  EXPECT_GE(first.atMs - lastTask.atMs, 900u);
  EXPECT_LE(first.atMs - lastTask.atMs, 2500u);
  EXPECT_GE(second.atMs - first.atMs, 900u);
  EXPECT_LE(second.atMs - first.atMs, 2500u);
}

TEST_F(ThreadBaseTest, StopLeavesQueuedItemsToDestruction) {
  auto thread = std::make_unique<RecordingThread>();
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->PostTask(Task(0, true)));
  thread->log.WaitUntil(HasTasks(1), 10000);
  for (int id = 1; id < 4; ++id) thread->PostTask(Task(id));
  thread->Stop();
  thread->gate.Open();  // the handler in progress finishes
  thread->StopAndJoin();
  EXPECT_EQ(TaskNames(thread->log.Snapshot()), std::vector<std::string>{"task 0"});
  EXPECT_EQ(CountedItem::destroyed, 1);
  thread.reset();
  EXPECT_EQ(CountedItem::destroyed, 4);
}

// A null post must not wake the worker: the timeouts go on as if nothing was posted.
TEST_F(ThreadBaseTest, NullPostIsRefusedAndWakesNothing) {
  RecordingThread thread(200);
  ASSERT_TRUE(thread.Start());
  for (int i = 0; i < 30; ++i) {
    EXPECT_FALSE(thread.PostTask(nullptr));
    SleepMs(50);
  }
  Events events = thread.log.Snapshot();
  EXPECT_TRUE(TaskNames(events).empty());
  EXPECT_GE(CountOf(events, "timeout"), 3u);  // about 7 in 1.5 s
}

TEST_F(ThreadBaseTest, StartOnARunningObjectMakesNoSecondWorker) {
  RecordingThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.Start());
  ASSERT_TRUE(thread.PostTask(Task(1)));
  thread.log.WaitUntil(HasTasks(1), 10000);
  SleepMs(100);
  EXPECT_EQ(thread.runs, 1);
  EXPECT_EQ(TaskNames(thread.log.Snapshot()).size(), 1u);
}

TEST_F(ThreadBaseTest, ItemsPostedBeforeStartAreHandledOnceStarted) {
  RecordingThread thread;
  ASSERT_TRUE(thread.PostTask(Task(1)));
  ASSERT_TRUE(thread.PostTask(Task(2)));
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(TaskNames(thread.log.WaitUntil(HasTasks(2), 10000)),
            (std::vector<std::string>{"task 1", "task 2"}));
}

TEST_F(ThreadBaseTest, StartsAgainAfterStop) {
  RecordingThread thread;
  ASSERT_TRUE(thread.Start());
  thread.Stop();
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.PostTask(Task(1)));
  EXPECT_EQ(TaskNames(thread.log.WaitUntil(HasTasks(1), 10000)).size(), 1u);
  EXPECT_EQ(thread.runs, 2);
}

TEST_F(ThreadBaseTest, CallsBeforeStartFail) {
  RecordingThread thread;
  EXPECT_EQ(thread.Stop(), 0);
  EXPECT_EQ(thread.Suspend(), platform::kThreadCallFailed);
  EXPECT_EQ(thread.Resume(), platform::kThreadCallFailed);
  thread.StopAndJoin();
  EXPECT_TRUE(thread.Start());  // Stop did not leave the object unusable
}

TEST_F(ThreadBaseTest, SuspendAndResumeReportThePreviousCount) {
  RecordingThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.Suspend(), 0u);
  EXPECT_EQ(thread.Suspend(), 1u);
  EXPECT_EQ(thread.Resume(), 2u);
  EXPECT_EQ(thread.Resume(), 1u);
  ASSERT_TRUE(thread.PostTask(Task(1)));
  EXPECT_EQ(TaskNames(thread.log.WaitUntil(HasTasks(1), 10000)).size(), 1u);
}

TEST_F(ThreadBaseTest, ThreadProcWithoutObjectFails) {
  EXPECT_EQ(CThreadBase::ThreadProc(nullptr), 0xFFFFFFFFu);
}

// Logs the type name and content of every copy it is handed.
class CopyingThread : public CThreadBase2 {
 public:
  explicit CopyingThread(uint32_t timeoutMs = 1000) { m_waitTimeoutMs = timeoutMs; }
  ~CopyingThread() override { StopAndJoin(); }

  void OnTask(CQueueTaskItem* item) override {
    ++onTaskCalls;
    CThreadBase2::OnTask(item);
  }
  void OnTaskCopy(CQueueTaskItem& item) override {
    log.Add(std::string(item.GetTypeName()) + " " + item.ToJson());
    if (item.HasKey("block")) gate.Wait();
  }
  void OnTimeout() override { log.Add("timeout"); }

  queue_test::EventLog log;
  queue_test::Gate gate;
  std::atomic<int> onTaskCalls{0};
};

// The worker takes a whole backlog at once; told to stop in the middle of it, it leaves
// the rest queued, unhandled, for the destruction to free.
TEST_F(ThreadBaseTest, CopyingThreadStoppedMidBacklogLeavesTheRestQueued) {
  auto thread = std::make_unique<CopyingThread>();
  // Posted before the start: the worker finds them as one backlog.
  for (int id = 0; id < 4; ++id) thread->PostTask(Task(id, id == 0));
  ASSERT_TRUE(thread->Start());
  thread->log.WaitUntil(HasTasks(1), 10000);
  thread->Stop();
  thread->gate.Open();
  thread->StopAndJoin();
  EXPECT_EQ(TaskNames(thread->log.Snapshot()).size(), 1u);
  EXPECT_EQ(CountedItem::destroyed, 1);
  thread.reset();
  EXPECT_EQ(CountedItem::destroyed, 4);
}

// The poster keeps its object: a change made after posting does not reach the worker.
TEST_F(ThreadBaseTest, PostTaskCopyHandsThePosterAPlainCopy) {
  CopyingThread thread;
  ASSERT_TRUE(thread.Start());
  CQueueRespData response;
  response.SetData("Topic", "600000:17");
  response.SetData("Extra", "outside the envelope");
  const std::string posted = response.ToJson();
  ASSERT_TRUE(thread.PostTaskCopy(response));
  response.SetData("Topic", "changed");
  Events events = thread.log.WaitUntil(HasTasks(1), 10000);
  ASSERT_EQ(TaskNames(events).size(), 1u);
  EXPECT_EQ(events[0].what, "QueueTaskItem " + posted);
}

// A batch reaches the worker only when sent, whole and in order, behind what was posted
// meanwhile; it outgrows the spares it takes and is used again after a send.
TEST_F(ThreadBaseTest, PostBatchesArriveWholeAndInOrder) {
  CopyingThread thread;
  ASSERT_TRUE(thread.Start());
  auto item = [](int id) {
    CQueueTaskItem posted;
    posted.SetData("id", id);
    return posted;
  };
  auto name = [](int id) { return "QueueTaskItem {\"id\":" + std::to_string(id) + "}"; };
  std::vector<std::string> expected;
  {
    CPostBatch batch(thread);
    for (int id = 0; id < 200; ++id) {
      batch.Post(item(id));
      expected.push_back(name(id));
    }
    thread.PostTaskCopy(item(-1));
    expected.insert(expected.begin(), name(-1));
    thread.log.WaitUntil(HasTasks(1), 10000);
    SleepMs(100);
    EXPECT_EQ(TaskNames(thread.log.Snapshot()), std::vector<std::string>{name(-1)});
    batch.Send();
    batch.Post(item(200));
    expected.push_back(name(200));
  }
  EXPECT_EQ(TaskNames(thread.log.WaitUntil(HasTasks(expected.size()), 10000)), expected);
}

TEST_F(ThreadBaseTest, CopyingThreadHandsPostedHeapItemsToOnTaskCopy) {
  CopyingThread thread;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.PostTask(new CountedItem(5)));
  Events events = thread.log.WaitUntil(HasTasks(1), 10000);
  ASSERT_EQ(TaskNames(events).size(), 1u);
  CQueueTaskItem expected;
  expected.SetData("id", 5);
  EXPECT_EQ(events[0].what, "QueueTaskItem " + expected.ToJson());
  EXPECT_EQ(CountedItem::destroyed, 1);
  EXPECT_EQ(thread.onTaskCalls, 0);
}

// Destroying an object whose worker is busy or waiting stops and joins the worker, and
// every item is freed exactly once, handled or not.
TEST_F(ThreadBaseTest, DestroyingARunningObjectIsSafe) {
  constexpr int kRounds = 20;
  constexpr int kItems = 5;
  for (int round = 0; round < kRounds; ++round) {
    std::unique_ptr<CThreadBase> thread;
    if (round % 2 == 0) {
      thread = std::make_unique<RecordingThread>(5);
    } else {
      thread = std::make_unique<CopyingThread>(5);
    }
    ASSERT_TRUE(thread->Start());
    for (int id = 0; id < kItems; ++id) thread->PostTask(Task(id));
    SleepMs(round % 4);
  }
  EXPECT_EQ(CountedItem::destroyed, kRounds * kItems);
}

}  // namespace

namespace {

// A handler that throws ends only its own call: the worker goes on with later posts
// and timeouts instead of leaving them queued for good.
TEST_F(ThreadBaseTest, WorkerSurvivesHandlersThatThrow) {
  RecordingThread thread(200);
  thread.throwOnTimeout = true;
  ASSERT_TRUE(thread.Start());
  CQueueTaskItem* failing = Task(1);
  failing->SetData("throw", true);
  thread.PostTask(failing);
  thread.log.WaitUntil(HasTimeouts(2), 5000);
  thread.PostTask(Task(2));
  Events events = thread.log.WaitUntil(HasTasks(2), 5000);
  EXPECT_EQ(TaskNames(events), (std::vector<std::string>{"task 1", "task 2"}));
  EXPECT_GE(CountOf(events, "timeout"), 2u);
}

// A worker whose waits never time out during the test: only wake-ups bring it to an
// item, so an item stranded by a lost wake-up shows.
constexpr uint32_t kNoTimeoutMs = 600000;

// Posters on four threads, each post alone or in a batch of its own, while batches on
// other threads come and go: every item is handled.
TEST_F(ThreadBaseTest, BatchesOnOtherThreadsStrandNoPost) {
  CopyingThread thread(kNoTimeoutMs);
  ASSERT_TRUE(thread.Start());
  constexpr int kThreads = 4;
  constexpr int kPostsPerThread = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&thread, t] {
      CQueueTaskItem posted;
      for (int i = 0; i < kPostsPerThread; ++i) {
        posted.SetData("id", i);
        if ((i + t) % 3 == 0) {
          thread.PostTaskCopy(posted);
          continue;
        }
        CPostBatch batch(thread);
        batch.Post(posted);
        if (i % 7 == 0) SleepMs(1);
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  const Events events = thread.log.WaitUntil(HasTasks(kThreads * kPostsPerThread), 20000);
  EXPECT_EQ(TaskNames(events).size(), size_t{kThreads * kPostsPerThread});
}

}  // namespace
