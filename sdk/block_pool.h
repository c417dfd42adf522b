// Heap blocks of about a kilobyte, recycled between threads.
//
// Containers are often built on one thread and let go on another: a feed's thread
// builds a response, the thread that delivers it releases it. Through the heap, every
// such block crosses between the two threads' allocations, and both queue on the heap's
// lock. A block of a pooled size freed here is kept instead and handed to the next
// allocation of a pooled size, whatever thread makes it.
//
// Safe for concurrent use. At most kPooledBlocks are kept; beyond them, and for other
// sizes, blocks come from and go back to the heap. Builds with AddressSanitizer pool
// nothing, so that a use after release is still reported.
#ifndef ZIDIDIRERA_SDK_BLOCK_POOL_H_
#define ZIDIDIRERA_SDK_BLOCK_POOL_H_

#include <cstddef>
#include <new>

namespace norvale_detail {

// The sizes that are pooled: a storage of sixteen keys, a row of sixty cells.
constexpr std::size_t kPooledMinBytes = 513;
constexpr std::size_t kPooledMaxBytes = 1152;
constexpr std::size_t kPooledBlocks = 1024;

// A block of at least `bytes`; ReleaseBlock must be given the same `bytes`.
void* AllocateBlock(std::size_t bytes);
void ReleaseBlock(void* block, std::size_t bytes) noexcept;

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
