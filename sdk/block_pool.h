// Heap blocks of about a kilobyte, recycled between threads.
//
// Containers are often built on one thread and let go on another: a feed's thread
// builds a response, the thread that delivers it releases it. Through the heap, every
// such block crosses between the two threads' allocations, and both queue on the heap's
// lock. A block of a pooled size released here is kept instead and handed to the next
// allocation of a pooled size, whatever thread makes it.
//
// Safe for concurrent use. At most kPooledBlocks of each pooled size are kept; beyond
// them, and for other sizes, blocks come from and go back to the heap. Builds with a
// sanitizer pool nothing: the address sanitizer must see every release to report a use
// after it, and the thread sanitizer would take the pool's hand-over of a block for an
// ordering between whatever the two threads did before and after it, and miss races.
#ifndef ZIDIDIRERA_SDK_BLOCK_POOL_H_
#define ZIDIDIRERA_SDK_BLOCK_POOL_H_

#include <atomic>
#include <cstddef>
#include <new>

namespace norvale_detail {

// The sizes that are pooled, each range in blocks of its largest size: small blocks
// (a table's header), and blocks of about a kilobyte (a storage of sixteen keys, a row
// of sixty cells). Each range keeps up to kPooledBlocks.
constexpr std::size_t kSmallPooledMinBytes = 17;
constexpr std::size_t kSmallPooledMaxBytes = 64;
constexpr std::size_t kPooledMinBytes = 513;
constexpr std::size_t kPooledMaxBytes = 1152;
constexpr std::size_t kPooledBlocks = 1024;

// A block of at least `bytes`; ReleaseBlock must be given the same `bytes`.
void* AllocateBlock(std::size_t bytes);
void ReleaseBlock(void* block, std::size_t bytes) noexcept;

// Blocks of one size kept for reuse. A release does not write into its block at once:
// it notes the block in `pending_`, and every kPendingBlocks releases link their blocks
// into a chain and push it onto `freed_` with one compare-and-swap. The block's memory
// was most often last written by another thread (the one that built what it held); a link
// written into it at every release, followed by a locked operation, would wait for that
// thread's core to give the line up, one block at a time, where a batch of links waits
// for all of them at once. Takers, one at a time under `take_lock_`, move the whole of
// `freed_` to `taken_` with one exchange and pop from there; with nothing else left they
// take the pending blocks too. A node is never popped from `freed_` itself, so no stale
// head can be swapped in (no ABA).
class alignas(64) BlockPool {
 public:
  // Releases noted before their blocks join `freed_` together.
  static constexpr std::size_t kPendingBlocks = 32;

  // Keeps up to `limit` blocks of `bytes` each.
  BlockPool(std::size_t limit, std::size_t bytes) noexcept : limit_(limit), bytes_(bytes) {}
  ~BlockPool() { Drain(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A kept block, or null when none is kept.
  void* Take();
  // Keeps `block`; false when the pool is full, or looks full while a taker is busy, and
  // the caller must free it.
  bool Keep(void* block) noexcept;
  // Frees every kept block. Safe at any time, also while other threads take and keep.
  // Should a lock of the pool stay held for long (at the end of a process, a thread
  // stopped inside a take or a keep never lets go), it gives up and leaves the blocks.
  void Drain() noexcept;

 private:
  struct Node {
    Node* next;
  };

  // A lock held for a few instructions. It cannot fail, as Keep must not, and costs one
  // atomic exchange to take and one store to let go, where the system's mutex costs a
  // call and a locked operation either way: the taker takes its lock at every block.
  class SpinLock {
   public:
    void lock() noexcept;
    // Gives up once it has waited `sleeps` times a millisecond for the holder.
    bool TryLockFor(unsigned sleeps) noexcept;
    bool try_lock() noexcept {
      return !held_.load(std::memory_order_relaxed) &&
             !held_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  // The pending blocks linked into a chain, ending in `tail`; under keep_lock_.
  Node* LinkPending(Node* tail) noexcept;
  // Under take_lock_: what was handed out of `taken_` stops counting in `kept_`.
  void CountHandedOut() noexcept;
  // Under keep_lock_, for a pool that looks full: counts the blocks handed out of the
  // taker's chain, which `kept_` still counts, and tells whether that leaves room. False
  // also when a taker holds take_lock_ just then.
  bool RoomAfterTakes() noexcept;

  // Apart in cache lines: what both sides only read, the chain both sides trade, the
  // releasers' own side, the taker's. A release does not take the taker's lines away
  // from the thread that takes (only one that finds the pool full tries the take lock),
  // nor does the taker's read of the block size wait for a line a release has just
  // written; a taker touches the releasers' side only when it finds nothing else.
  const std::size_t limit_;
  const std::size_t bytes_;
  alignas(64) std::atomic<Node*> freed_{nullptr};
  // Blocks in `freed_` and `taken_`, at least: pending blocks are added when they join
  // a chain, and the taker subtracts what it handed out every kPendingBlocks takes and at
  // the end of a chain, so that the two threads do not trade this counter's cache line
  // at every block.
  std::atomic<std::size_t> kept_{0};
  alignas(64) SpinLock keep_lock_;
  std::size_t pending_count_ = 0;  // under keep_lock_
  void* pending_[kPendingBlocks];  // under keep_lock_
  alignas(64) SpinLock take_lock_;
  Node* taken_ = nullptr;   // under take_lock_
  std::size_t handed_ = 0;  // under take_lock_: handed out of `taken_`, still in `kept_`
};

// For containers of the standard library.
template <typename T>
class BlockAllocator {
 public:
  using value_type = T;
  BlockAllocator() noexcept = default;
  template <typename U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { ReleaseBlock(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const BlockAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_BLOCK_POOL_H_
