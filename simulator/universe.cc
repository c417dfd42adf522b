/*
 * Builds the simulated instruments from one seed and looks them up again. The constructor walks
 * kPlans in order: it samples the numbers of each range, turns each number into an instrument with
 * a name and prices, and joins the codes of a finished market into its list text. One CRandom runs
 * through all of it, so a draw added, dropped or moved can change whatever is drawn later for the
 * same seed.
 */
#include "simulator/universe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "simulator/random.h"

namespace tdssim {
namespace {

enum class Kind { kShare, kShareUsd, kShareHkd, kBond, kFund, kRepo, kWarrant };

// With prices in thousandths, a share's tick of 10 is 0.01. The price bounds must be multiples of
// the tick, since MakeInstrument divides them by it and a remainder would be lost.
struct KindTraits {
  int64_t tick;
  int64_t min_price;
  int64_t max_price;
  int64_t limit_percent;
};

KindTraits TraitsOf(Kind kind) {
  switch (kind) {
    case Kind::kShare:
      return {10, 2000, 80000, 10};
    case Kind::kShareUsd:
      return {1, 200, 3000, 10};
    case Kind::kShareHkd:
      return {10, 1000, 20000, 10};
    case Kind::kBond:
      return {1, 95000, 130000, 20};
    case Kind::kFund:
      return {1, 500, 5000, 10};
    case Kind::kRepo:
      return {5, 1000, 4000, 50};
    case Kind::kWarrant:
      return {1, 100, 5000, 50};
  }
  return {10, 2000, 80000, 10};
}

// Both ends are inclusive. A count above the size of the range would make SampleRange return fewer
// numbers than planned.
struct RangePlan {
  int32_t first;
  int32_t last;
  int32_t count;  // 0: unused
};

struct MarketPlan {
  const char* code;
  Kind kind;
  RangePlan ranges[2];
  int32_t always;  // a code listed whatever the seed, or -1
};

// Ranges are disjoint across markets: a six-digit code belongs to one market only.
constexpr MarketPlan kPlans[] = {
    {"USHA", Kind::kShare, {{600000, 605999, 1750}, {688000, 688999, 450}}, 600000},
    {"USHB", Kind::kShareUsd, {{900900, 900999, 90}, {0, 0, 0}}, -1},
    {"USHD", Kind::kBond, {{10000, 19999, 300}, {110000, 113999, 400}}, -1},
    {"USHJ", Kind::kFund, {{500000, 501999, 200}, {510000, 518999, 400}}, -1},
    {"USHP", Kind::kRepo, {{204001, 204999, 120}, {0, 0, 0}}, -1},
    {"USHT", Kind::kWarrant, {{580000, 582999, 150}, {0, 0, 0}}, -1},
    {"USZA", Kind::kShare, {{1, 4999, 1600}, {300001, 301999, 1000}}, 1},
    {"USZB", Kind::kShareHkd, {{200001, 200999, 160}, {0, 0, 0}}, -1},
    {"USZD", Kind::kBond, {{100000, 109999, 300}, {120000, 128999, 400}}, -1},
    {"USZJ", Kind::kFund, {{150000, 169999, 500}, {0, 0, 0}}, -1},
    {"USZP", Kind::kRepo, {{131800, 131999, 100}, {0, 0, 0}}, -1},
};

constexpr const char* kSyllables1[] = {"Hua",  "Xin",  "Zhong", "Tian", "Jin", "Hai",  "Dong",
                                       "Nan",  "Bei",  "Long",  "Feng", "Rui", "Kang", "Tai",
                                       "Heng", "Hong", "Yuan",  "Fu",   "Jia", "Ming"};
constexpr const char* kSyllables2[] = {"an", "da",   "yu",    "xing", "tong", "mei",
                                       "li", "shan", "cheng", "bao",  "de",   "run"};
constexpr const char* kSectors[] = {
    "Steel",    "Bank",  "Pharma", "Energy",   "Motors", "Tech",      "Media", "Foods",
    "Chemical", "Power", "Land",   "Textiles", "Mining", "Logistics", "Water", "Securities"};
constexpr int32_t kRepoDays[] = {1, 2, 3, 4, 7, 14, 28, 91, 182};

template <typename T, size_t N>
const T& Pick(const T (&table)[N], CRandom& random) {
  return table[static_cast<size_t>(random.Between(0, static_cast<int64_t>(N) - 1))];
}

std::string Suffix(Kind kind, CRandom& random) {
  switch (kind) {
    case Kind::kShareUsd:
    case Kind::kShareHkd:
      return " B";
    case Kind::kBond:
      return " Bond " + std::to_string(random.Between(2025, 2034));
    case Kind::kFund:
      return random.Between(0, 1) ? " ETF" : " LOF";
    case Kind::kRepo:
      return " Repo " + std::to_string(Pick(kRepoDays, random)) + "D";
    case Kind::kWarrant:
      return " CWB" + std::to_string(random.Between(1, 9));
    case Kind::kShare:
      break;
  }
  return "";
}

// Each pick is a statement of its own: C++ leaves the evaluation order of operands in one sum
// unspecified, and the order of draws decides the name.
std::string MakeName(Kind kind, CRandom& random) {
  std::string name = Pick(kSyllables1, random);
  name += Pick(kSyllables2, random);
  name += ' ';
  name += Pick(kSectors, random);
  return name + Suffix(kind, random);
}

// Pads with leading zeros, so 1 becomes "000001" and text order equals numeric order for these
// codes.
std::string SixDigits(int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", number);
  return text;
}

// `range.count` distinct numbers of the range, ascending, `always` among them when it
// lies in the range (selection sampling).
std::vector<int32_t> SampleRange(const RangePlan& range, int32_t always, CRandom& random) {
  const bool forced = always >= range.first && always <= range.last;
  int64_t needed = range.count - (forced ? 1 : 0);
  // The forced number is out of both counts: for 600000 to 605999 with 1750 wanted, 1749 are still
  // needed from 5999 candidates.
  int64_t remaining = static_cast<int64_t>(range.last) - range.first + 1 - (forced ? 1 : 0);
  std::vector<int32_t> numbers;
  if (forced) numbers.push_back(always);
  for (int32_t number = range.first; number <= range.last && needed > 0; ++number) {
    if (forced && number == always) continue;
    // Each candidate is taken with chance needed / remaining. Once the two are equal every draw
    // falls below needed, so all the rest are taken and the count comes out exact.
    if (random.Between(0, remaining - 1) < needed) {
      numbers.push_back(number);
      --needed;
    }
    --remaining;
  }
  // The forced number was pushed first, wherever it lies in the range.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

int64_t LimitPercent(Kind kind, const std::string& code) {
  // The prefixes are tested on the padded text: number 300001 matches "30", while number 30 is
  // "000030" and does not.
  const bool growth_board = code.compare(0, 3, "688") == 0 || code.compare(0, 2, "30") == 0;
  return kind == Kind::kShare && growth_board ? 20 : TraitsOf(kind).limit_percent;
}

Instrument MakeInstrument(int32_t market, Kind kind, int32_t number, CRandom& random) {
  const KindTraits traits = TraitsOf(kind);
  Instrument instrument;
  instrument.market = market;
  instrument.code = SixDigits(number);
  instrument.name = MakeName(kind, random);
  instrument.tick = traits.tick;
  // Drawing in whole ticks keeps the close on the price grid: a share draws 200 to 8000 and
  // multiplies by 10.
  instrument.prev_close =
      random.Between(traits.min_price / traits.tick, traits.max_price / traits.tick) * traits.tick;
  const int64_t percent = LimitPercent(kind, instrument.code);
  // Both limits are put on the tick grid, the upper rounded down and the lower rounded up. A share
  // closing at 2010 with 10 percent has 2211 cut to 2210 and 1809 raised to 1810. The lower limit
  // is at least one tick.
  const int64_t up = instrument.prev_close * (100 + percent) / 100;
  const int64_t down = instrument.prev_close * (100 - percent) / 100;
  instrument.upper_limit = up / traits.tick * traits.tick;
  instrument.lower_limit =
      std::max(traits.tick, (down + traits.tick - 1) / traits.tick * traits.tick);
  return instrument;
}

std::string JoinCodes(const std::vector<Instrument>& instruments, const Market& market) {
  std::string text = "(";
  for (int32_t index : market.instruments) {
    if (text.size() > 1) text += ',';
    text += instruments[static_cast<size_t>(index)].code;
  }
  return text + ")";
}

}  // namespace

CUniverse::CUniverse(uint64_t seed) {
  CRandom random(seed);
  for (const MarketPlan& plan : kPlans) {
    Market market;
    market.code = plan.code;
    const int32_t market_index = static_cast<int32_t>(m_markets.size());
    for (const RangePlan& range : plan.ranges) {
      if (range.count == 0) continue;
      // The two ranges of a plan stand in ascending order, which keeps market.instruments
      // ascending by code across both.
      for (int32_t number : SampleRange(range, plan.always, random)) {
        const int32_t index = static_cast<int32_t>(m_instruments.size());
        m_instruments.push_back(MakeInstrument(market_index, plan.kind, number, random));
        market.instruments.push_back(index);
        // An index stays valid while m_instruments grows; a pointer could dangle after a
        // reallocation.
        market.by_code.emplace(m_instruments.back().code, index);
      }
    }
    market.code_list = JoinCodes(m_instruments, market);
    m_markets.push_back(std::move(market));
  }
}

const Market* CUniverse::FindMarket(const char* code) const {
  // Comparing a std::string with a null pointer is undefined.
  if (code == nullptr) return nullptr;
  for (const Market& market : m_markets) {
    if (market.code == code) return &market;
  }
  return nullptr;
}

int32_t CUniverse::FindCode(const Market& market, const std::string& code) const {
  const auto found = market.by_code.find(code);
  return found == market.by_code.end() ? -1 : found->second;
}

}  // namespace tdssim
