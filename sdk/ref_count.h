// The shared reference count of the containers' storage.
//
// Safe for concurrent use. Acquire is relaxed: a new reference is only ever made from
// one the caller already holds. Release is acquire-release and IsUnique acquires, so
// whoever sees itself as the last or the only holder also sees every access the other
// holders made before letting go, and may then write or free the storage.
#ifndef ZIDIDIRERA_SDK_REF_COUNT_H_
#define ZIDIDIRERA_SDK_REF_COUNT_H_

#include <atomic>
#include <cstddef>

namespace norvale_detail {

class RefCount {
 public:
  RefCount() noexcept = default;
  // Storage copied on write starts with one holder of its own.
  RefCount(const RefCount&) noexcept {}
  RefCount& operator=(const RefCount&) = delete;

  void Acquire() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the caller held the last reference and now owns the storage alone.
  bool Release() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool IsUnique() const noexcept { return count_.load(std::memory_order_acquire) == 1; }

 private:
  // Pointer-sized: every reference occupies a pointer somewhere, so it cannot overflow.
  std::atomic<std::ptrdiff_t> count_{1};
};

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_REF_COUNT_H_
