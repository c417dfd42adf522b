// A small seeded pseudo-random source (splitmix64): the same numbers for the same seed
// on every compiler and platform, which the standard distributions do not promise.
// Not thread-safe: one owner draws from it.
#ifndef ZIDIDIRERA_SIMULATOR_RANDOM_H_
#define ZIDIDIRERA_SIMULATOR_RANDOM_H_

#include <cstdint>

namespace tdssim {

class CRandom {
 public:
  explicit CRandom(uint64_t seed) : m_state(seed) {}

  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [low, high]; high >= low.
  int64_t Between(int64_t low, int64_t high) {
    const uint64_t span = static_cast<uint64_t>(high - low) + 1;
    return low + static_cast<int64_t>(Next() % span);
  }

 private:
  uint64_t m_state;
};

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_RANDOM_H_
