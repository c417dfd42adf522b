// The instrument universe: eleven markets of listed six-digit codes, each instrument
// with a name, a price step, a previous close and its price limits, and each market's
// code-list text. Built once from a seed and never changed afterwards, so any thread may
// read it without a lock once it has been published.
#ifndef ZIDIDIRERA_SIMULATOR_UNIVERSE_H_
#define ZIDIDIRERA_SIMULATOR_UNIVERSE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tdssim {

// Prices are integers in thousandths of the currency unit, so that the walk is exact.
struct Instrument {
  int32_t market;  // index into CUniverse::Markets()
  std::string code;
  std::string name;
  int64_t tick;
  int64_t prev_close;
  int64_t upper_limit;
  int64_t lower_limit;
};

struct Market {
  std::string code;                  // "USHA"
  std::vector<int32_t> instruments;  // universe indices, ascending by code
  std::string code_list;             // "(c1,c2,...)"
  std::unordered_map<std::string, int32_t> by_code;
};

class CUniverse {
 public:
  explicit CUniverse(uint64_t seed);

  // Null when `code` is not one of the eleven markets.
  const Market* FindMarket(const char* code) const;
  // The universe index of `code` in `market`, or -1.
  int32_t FindCode(const Market& market, const std::string& code) const;

  const std::vector<Market>& Markets() const { return m_markets; }
  const Instrument& At(int32_t index) const { return m_instruments[static_cast<size_t>(index)]; }
  int32_t Size() const { return static_cast<int32_t>(m_instruments.size()); }

 private:
  std::vector<Market> m_markets;
  std::vector<Instrument> m_instruments;
};

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_UNIVERSE_H_
