#include "sdk/block_pool.h"

#include <atomic>
#include <mutex>
#include <new>

namespace norvale_detail {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

bool IsPooled(std::size_t bytes) {
  return kPooling && bytes >= kPooledMinBytes && bytes <= kPooledMaxBytes;
}

// Releases push onto `freed` with one compare-and-swap; takers, one at a time under
// `take_lock`, move the whole of `freed` to `taken` with one exchange and pop from
// there. A node is never popped from `freed` itself, so no stale head can be swapped
// in (no ABA).
class Pool {
 public:
  void* Take() {
    std::lock_guard<std::mutex> hold(take_lock_);
    if (taken_ == nullptr) taken_ = freed_.exchange(nullptr, std::memory_order_acquire);
    Node* node = taken_;
    if (node == nullptr) return nullptr;
    taken_ = node->next;
    kept_.fetch_sub(1, std::memory_order_relaxed);
    return node;
  }

  // False when the pool is full and the caller must free the block.
  bool Keep(void* block) noexcept {
    if (kept_.fetch_add(1, std::memory_order_relaxed) >= kPooledBlocks) {
      kept_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    Node* node = new (block) Node;
    node->next = freed_.load(std::memory_order_relaxed);
    while (!freed_.compare_exchange_weak(node->next, node, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    return true;
  }

  // Gives every kept block back to the heap. Safe at any time, also while other
  // threads take and release: what they release meanwhile is kept as before.
  void Drain() {
    Node* chain = nullptr;
    {
      std::lock_guard<std::mutex> hold(take_lock_);
      chain = freed_.exchange(nullptr, std::memory_order_acquire);
      if (chain == nullptr) {
        chain = taken_;
      } else {
        Node* last = chain;
        while (last->next != nullptr) last = last->next;
        last->next = taken_;
      }
      taken_ = nullptr;
    }
    while (chain != nullptr) {
      Node* next = chain->next;
      kept_.fetch_sub(1, std::memory_order_relaxed);
      ::operator delete(static_cast<void*>(chain));
      chain = next;
    }
  }

 private:
  struct Node {
    Node* next;
  };

  std::atomic<Node*> freed_{nullptr};
  std::mutex take_lock_;
  Node* taken_ = nullptr;  // under take_lock_
  std::atomic<std::size_t> kept_{0};
};

// Never destroyed: containers may still be released on other threads while the
// library's statics go.
Pool& ThePool() {
  static Pool& pool = *new Pool;
  return pool;
}

// When the library is unloaded (or the process ends), the kept blocks go back to the
// heap, so that loading and unloading the library again and again leaks nothing; the
// pool itself stays usable for whatever still runs.
struct DrainAtUnload {
  ~DrainAtUnload() {
    try {
      ThePool().Drain();
    } catch (...) {
      // A lock that cannot be taken at unload leaves the blocks where they are.
    }
  }
};
DrainAtUnload drain_at_unload;

}  // namespace

void* AllocateBlock(std::size_t bytes) {
  if (!IsPooled(bytes)) return ::operator new(bytes);
  if (void* block = ThePool().Take()) return block;
  return ::operator new(kPooledMaxBytes);
}

void ReleaseBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (IsPooled(bytes) && ThePool().Keep(block)) return;
  ::operator delete(block);
}

}  // namespace norvale_detail
