// The moving part of the market: each instrument's last price, day range, volume and
// ten levels of depth a side, advanced one update at a time by a bounded random walk,
// and the vendor records written from that state. Not thread-safe: its owner serialises
// every call (the engine holds its lock).
#ifndef ZIDIDIRERA_SIMULATOR_QUOTE_BOOK_H_
#define ZIDIDIRERA_SIMULATOR_QUOTE_BOOK_H_

#include <array>
#include <cstdint>
#include <vector>

#include "simulator/random.h"
#include "simulator/universe.h"
#include "vendor/tds_records.h"

namespace tdssim {

class CQuoteBook {
 public:
  // `universe` must outlive the book.
  CQuoteBook(const CUniverse& universe, uint64_t seed);

  // One step of the instrument's walk: price, day range, volume and depth move. The
  // day's volume is a 32-bit count, as in the records: one that would pass 2^31 - 1
  // starts again from this step's trade, with the day's range opened anew at the last
  // price, as at a new session.
  void Update(int32_t index);
  void SetVolumeForTesting(int32_t index, int32_t volume);

  // Write the instrument's current state as a 577-byte snapshot or 277-byte push record.
  void WriteSnapshot(int32_t index, unsigned char* record) const;
  void WritePush(int32_t index, unsigned char* record) const;

 private:
  struct State {
    int64_t last;
    int64_t open;
    int64_t high;
    int64_t low;
    int32_t volume;
    std::array<int32_t, tds::kDepthLevels> bid_volumes;
    std::array<int32_t, tds::kDepthLevels> ask_volumes;
  };

  void RefreshDepth(State& state);
  void WriteDepth(int32_t index, unsigned char* record, std::size_t bid_prices,
                  std::size_t bid_volumes, std::size_t ask_prices, std::size_t ask_volumes) const;

  const CUniverse& m_universe;
  std::vector<State> m_states;
  CRandom m_random;
};

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_QUOTE_BOOK_H_
