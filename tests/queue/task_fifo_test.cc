#include "queue/task_fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/queue/test_support.h"

namespace {

using queue_test::CountedItem;

class TaskFifoTest : public ::testing::Test {
 protected:
  void SetUp() override { CountedItem::destroyed = 0; }
};

TEST_F(TaskFifoTest, PopsOldestFirstAndUnlinks) {
  TaskFifo fifo;
  EXPECT_TRUE(fifo.IsEmpty());
  for (int id = 1; id <= 3; ++id) fifo.Push(new CountedItem(id));
  EXPECT_FALSE(fifo.IsEmpty());
  EXPECT_EQ(fifo.GetCount(), 3);
  for (int id = 1; id <= 3; ++id) {
    std::unique_ptr<CQueueTaskItem> item(fifo.Pop());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetDataLong("id"), id);
    EXPECT_EQ(item->m_next, nullptr);
    EXPECT_EQ(fifo.GetCount(), 3 - id);
  }
  EXPECT_EQ(fifo.Pop(), nullptr);
  EXPECT_TRUE(fifo.IsEmpty());
  // Usable again once drained: head and tail were both reset.
  fifo.Push(new CountedItem(4));
  std::unique_ptr<CQueueTaskItem> again(fifo.Pop());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetDataLong("id"), 4);
}

// TakeAll empties the FIFO at once (the next push finds it empty again); PutBack puts
// what was not used back in front of what came meanwhile.
TEST_F(TaskFifoTest, TakeAllAndPutBackKeepTheOrder) {
  TaskFifo fifo;
  EXPECT_EQ(fifo.TakeAll(), nullptr);
  for (int id = 1; id <= 3; ++id) fifo.Push(new CountedItem(id));
  CQueueTaskItem* chain = fifo.TakeAll();
  EXPECT_TRUE(fifo.IsEmpty());
  EXPECT_EQ(fifo.GetCount(), 0);
  EXPECT_TRUE(fifo.Push(new CountedItem(4)));
  std::unique_ptr<CQueueTaskItem> first(chain);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetDataLong("id"), 1);
  fifo.PutBack(std::exchange(first->m_next, nullptr));
  fifo.PutBack(nullptr);
  EXPECT_EQ(fifo.GetCount(), 3);
  for (int id = 2; id <= 4; ++id) {
    std::unique_ptr<CQueueTaskItem> item(fifo.Pop());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetDataLong("id"), id);
  }
  EXPECT_EQ(fifo.Pop(), nullptr);
  fifo.Push(new CountedItem(5));  // the tail was reset with the head
  fifo.PutBack(fifo.TakeAll());
  EXPECT_EQ(fifo.GetCount(), 1);
  fifo.Push(new CountedItem(6));
  std::unique_ptr<CQueueTaskItem> five(fifo.Pop());
  std::unique_ptr<CQueueTaskItem> six(fifo.Pop());
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(five->GetDataLong("id"), 5);
  EXPECT_EQ(six->GetDataLong("id"), 6);
}

TEST_F(TaskFifoTest, PopIntoCopiesAndFreesTheItem) {
  TaskFifo fifo;
  fifo.Push(new CountedItem(7));
  CQueueTaskItem out;
  ASSERT_TRUE(fifo.PopInto(out));
  EXPECT_EQ(out.GetDataLong("id"), 7);
  EXPECT_EQ(out.m_next, nullptr);
  EXPECT_EQ(CountedItem::destroyed, 1);
  out.SetData("kept", 1);
  EXPECT_FALSE(fifo.PopInto(out));
  EXPECT_TRUE(out.HasKey("kept"));  // untouched when empty
}

TEST_F(TaskFifoTest, PushCopyQueuesAPlainItemWithTheSameKeys) {
  TaskFifo fifo;
  CQueueRespData response;
  response.SetData("Topic", "600000:17");
  response.SetData("Extra", 1);
  fifo.PushCopy(response);
  std::unique_ptr<CQueueTaskItem> item(fifo.Pop());
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->GetTypeName(), "QueueTaskItem");
  EXPECT_EQ(item->ToJson(), response.ToJson());
}

// Emptied plain items come back as the heap items of later copies, holding only what
// those were given; items of a derived class are deleted instead. (Items beyond
// kMaxSpares are deleted too, but the heap may hand their addresses out again.)
TEST_F(TaskFifoTest, RecycledItemsCarryOnlyTheirNewContents) {
  constexpr int kItems = TaskFifo::kMaxSpares + 8;
  TaskFifo fifo;
  CQueueTaskItem first;
  first.SetData("old", "stale");
  for (int i = 0; i < kItems; ++i) fifo.PushCopy(first);
  std::set<CQueueTaskItem*> emptied;
  CQueueTaskItem* chain = fifo.TakeAll();
  for (CQueueTaskItem* item = chain; item != nullptr; item = item->m_next) emptied.insert(item);
  ASSERT_EQ(emptied.size(), static_cast<std::size_t>(kItems));
  fifo.Recycle(chain);  // not moved out of: Recycle lets go of the contents itself
  fifo.Push(new CountedItem(1));
  std::unique_ptr<CQueueTaskItem> derived(fifo.Pop());
  derived->m_next = nullptr;
  fifo.Recycle(derived.release());
  EXPECT_EQ(CountedItem::destroyed, 1);

  CQueueTaskItem next;
  next.SetData("new", 2);
  int reused = 0;
  for (int i = 0; i < kItems; ++i) fifo.PushCopy(next);
  for (int i = 0; i < kItems; ++i) {
    std::unique_ptr<CQueueTaskItem> item(fifo.Pop());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ToJson(), "{\"new\":2}");
    reused += emptied.count(item.get()) > 0 ? 1 : 0;
  }
  EXPECT_GE(reused, TaskFifo::kMaxSpares);
}

// A poster takes spares in a run, queues the ones it filled in one go and gives back
// the rest, which later copies reuse.
TEST_F(TaskFifoTest, SparesTakenInARunComeBackUnused) {
  TaskFifo fifo;
  for (int i = 0; i < 3; ++i) fifo.PushCopy(CQueueTaskItem());
  std::set<CQueueTaskItem*> items;
  CQueueTaskItem* chain = fifo.TakeAll();
  for (CQueueTaskItem* item = chain; item != nullptr; item = item->m_next) items.insert(item);
  fifo.Recycle(chain);

  TaskFifo::Chain spares = fifo.TakeSpares();
  ASSERT_EQ(spares.count, 3);
  ASSERT_NE(spares.head, nullptr);
  EXPECT_EQ(spares.head->m_next->m_next, spares.tail);
  EXPECT_EQ(spares.tail->m_next, nullptr);
  EXPECT_EQ(fifo.TakeSpares().count, 0);
  TaskFifo::Chain filled{spares.head, spares.head, 1};
  spares.head = std::exchange(spares.head->m_next, nullptr);
  spares.count = 2;
  filled.head->SetData("id", 7);
  EXPECT_TRUE(fifo.Append(filled, spares));
  EXPECT_FALSE(fifo.Append({}, {}));
  EXPECT_EQ(fifo.GetCount(), 1);

  std::unique_ptr<CQueueTaskItem> popped(fifo.Pop());
  EXPECT_EQ(popped->GetDataLong("id"), 7);
  EXPECT_EQ(items.count(popped.get()), 1u);
  // The two given back are the FIFO's again, and with them the end of its spares: a
  // spare recycled now goes in front, and all three come back in one take.
  fifo.Recycle(popped.release());
  TaskFifo::Chain again = fifo.TakeSpares();
  ASSERT_EQ(again.count, 3);
  std::set<CQueueTaskItem*> seen;
  for (CQueueTaskItem* item = again.head; item != nullptr; item = item->m_next) {
    seen.insert(item);
    if (item->m_next == nullptr) {
      EXPECT_EQ(item, again.tail);
    }
  }
  EXPECT_EQ(seen, items);
  fifo.Append({}, again);
  for (int i = 0; i < 3; ++i) {
    fifo.PushCopy(CQueueTaskItem());
    std::unique_ptr<CQueueTaskItem> reused(fifo.Pop());
    EXPECT_EQ(items.count(reused.get()), 1u);
  }
}

TEST_F(TaskFifoTest, ClearAndDestructionFreeQueuedItems) {
  {
    TaskFifo fifo;
    for (int id = 0; id < 3; ++id) fifo.Push(new CountedItem(id));
    fifo.Clear();
    EXPECT_EQ(CountedItem::destroyed, 3);
    EXPECT_TRUE(fifo.IsEmpty());
    EXPECT_EQ(fifo.GetCount(), 0);
    for (int id = 0; id < 2; ++id) fifo.Push(new CountedItem(id));
  }
  EXPECT_EQ(CountedItem::destroyed, 5);
}

TEST_F(TaskFifoTest, NullPushIsIgnored) {
  TaskFifo fifo;
  fifo.Push(nullptr);
  EXPECT_TRUE(fifo.IsEmpty());
  EXPECT_EQ(fifo.GetCount(), 0);
}

// Several producers and one consumer: nothing is lost or duplicated, and each producer's
// items come out in the order it pushed them.
TEST_F(TaskFifoTest, ConcurrentProducersKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;
  TaskFifo fifo;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&fifo, p] {
      for (int i = 0; i < kItems; ++i) {
        auto* item = new CQueueTaskItem;
        item->SetData("producer", p);
        item->SetData("seq", i);
        fifo.Push(item);
      }
    });
  }
  std::vector<long> next(kProducers, 0);
  int received = 0;
  while (received < kProducers * kItems) {
    std::unique_ptr<CQueueTaskItem> item(fifo.Pop());
    if (item == nullptr) {
      std::this_thread::yield();
      continue;
    }
    ++received;
    auto producer = static_cast<size_t>(item->GetDataLong("producer"));
    if (producer >= next.size()) {
      ADD_FAILURE() << "unknown producer " << producer;
      continue;
    }
    EXPECT_EQ(item->GetDataLong("seq"), next[producer]);
    next[producer] = item->GetDataLong("seq") + 1;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(fifo.Pop(), nullptr);
  EXPECT_EQ(fifo.GetCount(), 0);
}

}  // namespace
