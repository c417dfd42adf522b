// BlockPool: what it keeps, its bound, and blocks handed between threads.
#include "sdk/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using norvale_detail::BlockPool;

constexpr std::size_t kBytes = 64;

void* NewBlock() { return ::operator new(kBytes); }

TEST(BlockPoolTest, HandsBackWhatItKeptUpToItsBound) {
  BlockPool pool(3, kBytes);
  EXPECT_EQ(pool.Take(), nullptr);
  std::set<void*> kept;
  for (int i = 0; i < 3; ++i) {
    void* block = NewBlock();
    ASSERT_TRUE(pool.Keep(block));
    kept.insert(block);
  }
  void* extra = NewBlock();
  EXPECT_FALSE(pool.Keep(extra));  // full: the caller frees it
  ::operator delete(extra);

  std::set<void*> taken;
  for (int i = 0; i < 3; ++i) taken.insert(pool.Take());
  EXPECT_EQ(taken, kept);
  EXPECT_EQ(pool.Take(), nullptr);
  // Everything handed out again leaves room for as many as before.
  for (void* block : taken) EXPECT_TRUE(pool.Keep(block));
  void* more = NewBlock();
  EXPECT_FALSE(pool.Keep(more));
  ::operator delete(more);
  pool.Drain();
  EXPECT_EQ(pool.Take(), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.Keep(NewBlock()));  // freed by the destructor
}

// Keeps and takes mixed at random against a model of what the pool holds: a take hands
// out a block kept and not taken since, and one whenever the pool holds any; the pool
// never holds more than its bound, and once emptied it takes its bound again. Bounds
// below and above the releases the pool notes before it chains them.
TEST(BlockPoolTest, KeepsAndTakesInAnyOrderStayWithinTheBound) {
  for (const std::size_t limit : {std::size_t{4}, 3 * BlockPool::kPendingBlocks + 5}) {
    SCOPED_TRACE(limit);
    BlockPool pool(limit, kBytes);
    std::mt19937 random(7);
    std::set<void*> inPool;
    for (int step = 0; step < 5000; ++step) {
      if (random() % 2 == 0) {
        void* block = NewBlock();
        if (pool.Keep(block)) {
          inPool.insert(block);
          ASSERT_LE(inPool.size(), limit);
        } else {
          ::operator delete(block);
        }
      } else {
        void* block = pool.Take();
        ASSERT_EQ(block != nullptr, !inPool.empty());
        if (block == nullptr) {
          for (std::size_t i = 0; i < limit; ++i) {
            void* fresh = NewBlock();
            ASSERT_TRUE(pool.Keep(fresh));
            inPool.insert(fresh);
          }
          continue;
        }
        ASSERT_EQ(inPool.erase(block), 1u);
        ::operator delete(block);
      }
    }
    // Steady traffic that never empties the pool: one taken, one kept, over and over.
    // Blocks handed out must stop counting against the bound all the same.
    while (inPool.size() < 2) {
      void* fresh = NewBlock();
      ASSERT_TRUE(pool.Keep(fresh));
      inPool.insert(fresh);
    }
    for (std::size_t round = 0; round < 10 * limit; ++round) {
      void* block = pool.Take();
      ASSERT_EQ(inPool.erase(block), 1u);
      ASSERT_TRUE(pool.Keep(block)) << "round " << round;
      inPool.insert(block);
    }
  }
}

// Several threads take, keep and drain at random. Afterwards the pool must hold no more
// than its bound and, once emptied, take its bound again and no more: a count that
// drifted up would refuse blocks for good, one that drifted down would pass the bound.
TEST(BlockPoolTest, CountsStayTrueUnderConcurrentTakesKeepsAndDrains) {
  constexpr int kThreads = 4;
  constexpr int kSteps = 20000;
  for (const std::size_t limit : {std::size_t{5}, 3 * BlockPool::kPendingBlocks + 5}) {
    SCOPED_TRACE(limit);
    BlockPool pool(limit, kBytes);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&pool, t] {
        std::mt19937 random(static_cast<unsigned>(t + 1));
        std::vector<void*> held;
        for (int step = 0; step < kSteps; ++step) {
          const unsigned pick = random() % 16;
          if (t == 0 && step % 1000 == 999) {
            pool.Drain();
          } else if (pick < 8 && held.size() < 8) {
            void* block = pool.Take();
            held.push_back(block != nullptr ? block : NewBlock());
          } else if (!held.empty()) {
            void* block = held.back();
            held.pop_back();
            if (!pool.Keep(block)) ::operator delete(block);
          }
        }
        for (void* block : held) ::operator delete(block);
      });
    }
    for (std::thread& thread : threads) thread.join();

    std::size_t left = 0;
    while (void* block = pool.Take()) {
      ++left;
      ::operator delete(block);
    }
    EXPECT_LE(left, limit);
    for (std::size_t i = 0; i < limit; ++i) ASSERT_TRUE(pool.Keep(NewBlock())) << i;
    void* extra = NewBlock();
    EXPECT_FALSE(pool.Keep(extra));
    ::operator delete(extra);
  }
}

// One thread takes blocks (or makes them), stamps them and hands them over; the other
// checks the stamp and keeps them. A block handed to two owners at once shows a
// stamp overwritten while it was checked. The sanitizers see the pool here, whatever
// the containers use.
TEST(BlockPoolTest, BlocksTravelBetweenThreadsWhole) {
  constexpr std::uint32_t kRounds = 200000;
  BlockPool pool(64, kBytes);
  std::vector<std::atomic<void*>> mailbox(16);
  for (auto& slot : mailbox) slot.store(nullptr);
  std::atomic<int> bad{0};

  std::thread keeper([&] {
    std::uint32_t expected = 0;
    while (expected < kRounds) {
      auto& slot = mailbox[expected % mailbox.size()];
      void* block = slot.exchange(nullptr, std::memory_order_acquire);
      if (block == nullptr) {
        std::this_thread::yield();
        continue;
      }
      std::uint32_t stamp[kBytes / sizeof(std::uint32_t)];
      std::memcpy(stamp, block, kBytes);
      for (std::uint32_t word : stamp) {
        if (word != expected) ++bad;
      }
      if (!pool.Keep(block)) ::operator delete(block);
      ++expected;
    }
  });
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    void* block = pool.Take();
    if (block == nullptr) block = NewBlock();
    std::uint32_t stamp[kBytes / sizeof(std::uint32_t)];
    for (std::uint32_t& word : stamp) word = round;
    std::memcpy(block, stamp, kBytes);
    auto& slot = mailbox[round % mailbox.size()];
    void* empty = nullptr;
    while (!slot.compare_exchange_weak(empty, block, std::memory_order_release)) {
      empty = nullptr;
      std::this_thread::yield();
    }
  }
  keeper.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
