#include "sdk/block_pool.h"

#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace norvale_detail {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

struct SizeRange {
  std::size_t min, max;
};
constexpr SizeRange kRanges[] = {{kSmallPooledMinBytes, kSmallPooledMaxBytes},
                                 {kPooledMinBytes, kPooledMaxBytes}};

void FreeChain(void* node, std::size_t* count) noexcept {
  struct Link {
    Link* next;
  };
  for (auto* link = static_cast<Link*>(node); link != nullptr; ++*count) {
    Link* next = link->next;
    ::operator delete(static_cast<void*>(link));
    link = next;
  }
}

// Fetches the cache line at `at` to be written. A plain prefetch brings a line another
// core has written in the shared state, and the first write still waits for that core
// to let go of it; x86's PREFETCHW asks for the line as its writer at once. Processors
// without it (CPUID 0x80000001, ECX bit 8) get the plain prefetch.
#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
bool HasPrefetchW() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 8)) != 0;
}
// Set while the library loads; a take made before that prefetches the plain way.
const bool kHasPrefetchW = HasPrefetchW();

inline void PrefetchForWrite(const char* at) {
  if (kHasPrefetchW) {
    asm volatile("prefetchw %0" : : "m"(*at));
  } else {
    __builtin_prefetch(at, 1);
  }
}
#else
inline void PrefetchForWrite(const char* at) { __builtin_prefetch(at, 1); }
#endif

// Between two tries of a lock held longer than its holder's few instructions: the holder
// was preempted. First the processor goes to whoever is ready; after a while the waiter
// sleeps, since a yield does not give way to a holder of lower priority on every system.
// True when it slept.
bool WaitForHolder(unsigned tries) noexcept {
  constexpr unsigned kSpins = 64, kYields = 64;
  if (tries % kSpins != 0) return false;
  if (tries < kSpins * kYields) {
    std::this_thread::yield();
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

}  // namespace

void BlockPool::SpinLock::lock() noexcept {
  for (unsigned tries = 1;; ++tries) {
    if (try_lock()) return;
    WaitForHolder(tries);
  }
}

bool BlockPool::SpinLock::TryLockFor(unsigned sleeps) noexcept {
  for (unsigned tries = 1, slept = 0; slept <= sleeps; ++tries) {
    if (try_lock()) return true;
    if (WaitForHolder(tries)) ++slept;
  }
  return false;
}

BlockPool::Node* BlockPool::LinkPending(Node* tail) noexcept {
  Node* head = tail;
  for (std::size_t i = pending_count_; i-- > 0;) {
    Node* node = new (pending_[i]) Node;
    node->next = head;
    head = node;
  }
  pending_count_ = 0;
  return head;
}

void BlockPool::CountHandedOut() noexcept {
  kept_.fetch_sub(handed_, std::memory_order_relaxed);
  handed_ = 0;
}

bool BlockPool::RoomAfterTakes() noexcept {
  // Only tried: a taker waits for keep_lock_ while it holds take_lock_.
  std::unique_lock<SpinLock> taking(take_lock_, std::try_to_lock);
  if (!taking.owns_lock()) return false;
  CountHandedOut();
  return kept_.load(std::memory_order_relaxed) + pending_count_ < limit_;
}

void* BlockPool::Take() {
  std::lock_guard<SpinLock> hold(take_lock_);
  Node* node = taken_;
  // Blocks were last written by the threads that kept them, and whoever takes one
  // writes it whole. Each take fetches the block after it for writing, so the next take
  // and the writes after it do not wait for it line by line. For that there must be a
  // next block: when this one is the last taken, the blocks kept since join behind it
  // now rather than at the next take, where the first of them would be waited for.
  if (node == nullptr || node->next == nullptr) {
    Node* kept = freed_.exchange(nullptr, std::memory_order_acquire);
    if (kept == nullptr && node == nullptr) {
      // Nothing else is left: the pending blocks rather than none.
      std::lock_guard<SpinLock> keeping(keep_lock_);
      kept_.fetch_add(pending_count_, std::memory_order_relaxed);
      kept = LinkPending(nullptr);
    }
    if (kept != nullptr) {
      CountHandedOut();
      if (node == nullptr) {
        node = kept;
      } else {
        node->next = kept;
      }
    }
  }
  if (node == nullptr) return nullptr;
  taken_ = node->next;
  // What was handed out stops counting against the bound at the end of the chain, and
  // every kPendingBlocks takes before it: one chain may hold the whole pool, and while
  // it counted, releases would find the pool full.
  if (++handed_ >= kPendingBlocks || taken_ == nullptr) CountHandedOut();
  if (taken_ != nullptr) {
    const char* next = reinterpret_cast<const char*>(taken_);
    for (std::size_t at = 0; at < bytes_; at += 64) PrefetchForWrite(next + at);
  }
  return node;
}

bool BlockPool::Keep(void* block) noexcept {
  std::lock_guard<SpinLock> hold(keep_lock_);
  if (kept_.load(std::memory_order_relaxed) + pending_count_ >= limit_ && !RoomAfterTakes()) {
    return false;
  }
  pending_[pending_count_++] = block;
  if (pending_count_ < kPendingBlocks) return true;
  kept_.fetch_add(pending_count_, std::memory_order_relaxed);
  Node* const last = static_cast<Node*>(pending_[pending_count_ - 1]);
  Node* const first = LinkPending(freed_.load(std::memory_order_relaxed));
  while (!freed_.compare_exchange_weak(last->next, first, std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  return true;
}

void BlockPool::Drain() noexcept {
  Node* freed = nullptr;
  Node* taken = nullptr;
  Node* pending = nullptr;
  std::size_t handed = 0;
  // A second or so per lock at most: a lock held that long belongs to a thread that will
  // not run again, as at the end of a process.
  constexpr unsigned kSleeps = 1000;
  {
    if (!take_lock_.TryLockFor(kSleeps)) return;
    std::lock_guard<SpinLock> hold(take_lock_, std::adopt_lock);
    if (!keep_lock_.TryLockFor(kSleeps)) return;
    std::lock_guard<SpinLock> keeping(keep_lock_, std::adopt_lock);
    freed = freed_.exchange(nullptr, std::memory_order_acquire);
    taken = std::exchange(taken_, nullptr);
    handed = std::exchange(handed_, 0);
    pending = LinkPending(nullptr);
  }
  std::size_t freedCount = 0;
  FreeChain(freed, &freedCount);
  FreeChain(taken, &freedCount);
  kept_.fetch_sub(freedCount + handed, std::memory_order_relaxed);
  FreeChain(pending, &freedCount);
}

namespace {

// One pool per range of kRanges, never destroyed: containers may still be released on
// other threads while the library's statics go.
BlockPool* ThePools() {
  static BlockPool* const pools = [] {
    static_assert(std::size(kRanges) == 2, "one pool per range");
    return new BlockPool[2]{BlockPool(kPooledBlocks, kRanges[0].max),
                            BlockPool(kPooledBlocks, kRanges[1].max)};
  }();
  return pools;
}

// The pool for blocks of `bytes` and the size its blocks have; null for sizes that are
// not pooled.
BlockPool* PoolFor(std::size_t bytes, std::size_t* blockBytes) {
  if (!kPooling) return nullptr;
  for (std::size_t i = 0; i < std::size(kRanges); ++i) {
    if (bytes >= kRanges[i].min && bytes <= kRanges[i].max) {
      *blockBytes = kRanges[i].max;
      return &ThePools()[i];
    }
  }
  return nullptr;
}

// When the library is unloaded (or the process ends), the kept blocks go back to the
// heap, so that loading and unloading the library again and again leaks nothing; the
// pools themselves stay usable for whatever still runs.
struct DrainAtUnload {
  ~DrainAtUnload() {
    if (!kPooling) return;
    for (std::size_t i = 0; i < std::size(kRanges); ++i) ThePools()[i].Drain();
  }
};
DrainAtUnload drain_at_unload;

}  // namespace

void* AllocateBlock(std::size_t bytes) {
  std::size_t blockBytes = 0;
  BlockPool* pool = PoolFor(bytes, &blockBytes);
  if (pool == nullptr) return ::operator new(bytes);
  if (void* block = pool->Take()) return block;
  return ::operator new(blockBytes);
}

void ReleaseBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  std::size_t blockBytes = 0;
  BlockPool* pool = PoolFor(bytes, &blockBytes);
  if (pool != nullptr && pool->Keep(block)) return;
  ::operator delete(block);
}

}  // namespace norvale_detail
