// The results the library hands out (login results, snapshot arrays), each released once
// with TdsFreeMem. Keeping the live set lets TdsFreeMem refuse a pointer it never handed
// out, or one already released, instead of corrupting the heap. Safe for concurrent use;
// its lock is a leaf.
#ifndef ZIDIDIRERA_SIMULATOR_HEAP_REGISTRY_H_
#define ZIDIDIRERA_SIMULATOR_HEAP_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace tdssim {

class CHeapRegistry {
 public:
  // `size` zeroed bytes (at least one), never null; throws std::bad_alloc.
  void* Allocate(std::size_t size);
  // Frees `memory` if it is live; false otherwise, and nothing happens.
  bool Release(void* memory);
  int64_t Live() const;

 private:
  mutable std::mutex m_mutex;
  std::unordered_set<void*> m_live;  // guarded by m_mutex
};

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_HEAP_REGISTRY_H_
