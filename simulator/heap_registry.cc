/*
 * Hands out zeroed C heap blocks and records each address in a locked set, so that Release frees
 * just what Allocate gave and is still live.
 */
#include "simulator/heap_registry.h"

#include <cstdlib>
#include <new>

namespace tdssim {

void* CHeapRegistry::Allocate(std::size_t size) {
  void* memory = std::calloc(size == 0 ? 1 : size, 1);
  if (memory == nullptr) throw std::bad_alloc();
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live.insert(memory);
  } catch (...) {
    std::free(memory);
    throw;
  }
  return memory;
}

bool CHeapRegistry::Release(void* memory) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erased before the free: once freed, the address may come back from another thread's
    // Allocate.
    if (m_live.erase(memory) == 0) return false;
  }
  std::free(memory);
  return true;
}

int64_t CHeapRegistry::Live() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int64_t>(m_live.size());
}

}  // namespace tdssim
