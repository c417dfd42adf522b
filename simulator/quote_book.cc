#include "simulator/quote_book.h"

#include <algorithm>
#include <limits>

namespace tdssim {
namespace {

// 12345 becomes 12.345. The walk itself adds integers, so no rounding error builds up over many
// updates.
double Price(int64_t thousandths) { return static_cast<double>(thousandths) / 1000.0; }

int64_t Clamp(int64_t value, const Instrument& instrument) {
  return std::min(std::max(value, instrument.lower_limit), instrument.upper_limit);
}

// Mostly one step up or down, sometimes two, sometimes none.
int64_t StepTicks(CRandom& random) {
  // Chances are 30% each for one step down or up, 10% each for two, and 20% for none, so the walk
  // has no drift: a roll of 65 gives -2, a roll of 85 gives 0.
  const int64_t roll = random.Between(0, 99);
  if (roll < 30) return -1;
  if (roll < 60) return 1;
  if (roll < 70) return -2;
  if (roll < 80) return 2;
  return 0;
}

}  // namespace

CQuoteBook::CQuoteBook(const CUniverse& universe, uint64_t seed)
    : m_universe(universe), m_random(seed ^ 0x5EED0B00C0FFEEull) {
  m_states.resize(static_cast<size_t>(universe.Size()));
  for (int32_t index = 0; index < universe.Size(); ++index) {
    const Instrument& instrument = universe.At(index);
    State& state = m_states[static_cast<size_t>(index)];
    // With a previous close of 10000 and a tick of 10 the start lies between 9800 and 10200, then
    // is cut to the price limits.
    state.last =
        Clamp(instrument.prev_close + m_random.Between(-20, 20) * instrument.tick, instrument);
    // All four start equal, so low <= last <= high holds from the beginning; Update keeps it by
    // widening the range after each move.
    state.open = state.high = state.low = state.last;
    state.volume = static_cast<int32_t>(m_random.Between(1000, 200000));
    RefreshDepth(state);
  }
}

void CQuoteBook::Update(int32_t index) {
  const Instrument& instrument = m_universe.At(index);
  State& state = m_states[static_cast<size_t>(index)];
  state.last = Clamp(state.last + StepTicks(m_random) * instrument.tick, instrument);
  state.high = std::max(state.high, state.last);
  state.low = std::min(state.low, state.last);
  const auto traded = static_cast<int32_t>(m_random.Between(1, 500));
  if (state.volume > std::numeric_limits<int32_t>::max() - traded) {
    // The count would pass what the record's 32 bits hold: a new session begins, as a
    // real one's counters start again each day, with this trade and its price.
    state.volume = traded;
    state.open = state.high = state.low = state.last;
  } else {
    state.volume += traded;
  }
  RefreshDepth(state);
}

void CQuoteBook::SetVolumeForTesting(int32_t index, int32_t volume) {
  m_states[static_cast<size_t>(index)].volume = volume;
}

void CQuoteBook::RefreshDepth(State& state) {
  // Volumes are drawn for levels beyond a price limit too, so the number of draws does not depend
  // on the price; WriteDepth blanks those levels.
  for (int level = 0; level < tds::kDepthLevels; ++level) {
    state.bid_volumes[static_cast<size_t>(level)] = static_cast<int32_t>(m_random.Between(1, 5000));
    state.ask_volumes[static_cast<size_t>(level)] = static_cast<int32_t>(m_random.Between(1, 5000));
  }
}

// Level 1 of the bid is the last price, of the ask one step above; a level beyond a
// price limit stays empty (price 0, volume 0).
void CQuoteBook::WriteDepth(int32_t index, unsigned char* record, std::size_t bid_prices,
                            std::size_t bid_volumes, std::size_t ask_prices,
                            std::size_t ask_volumes) const {
  const Instrument& instrument = m_universe.At(index);
  const State& state = m_states[static_cast<size_t>(index)];
  for (int level = 0; level < tds::kDepthLevels; ++level) {
    const size_t at = static_cast<size_t>(level);
    // With last 10000, tick 10 and upper limit 10030, bids run 10000, 9990, 9980 and so on, while
    // asks 10010, 10020 and 10030 are written and the higher ones left empty.
    const int64_t bid = state.last - level * instrument.tick;
    const int64_t ask = state.last + (level + 1) * instrument.tick;
    const bool has_bid = bid >= instrument.lower_limit;
    const bool has_ask = ask <= instrument.upper_limit;
    tds::WriteDouble(record, bid_prices + 8 * at, has_bid ? Price(bid) : 0.0);
    tds::WriteInt32(record, bid_volumes + 4 * at, has_bid ? state.bid_volumes[at] : 0);
    tds::WriteDouble(record, ask_prices + 8 * at, has_ask ? Price(ask) : 0.0);
    tds::WriteInt32(record, ask_volumes + 4 * at, has_ask ? state.ask_volumes[at] : 0);
  }
}

void CQuoteBook::WriteSnapshot(int32_t index, unsigned char* record) const {
  namespace s = tds::snapshot;
  const Instrument& instrument = m_universe.At(index);
  const State& state = m_states[static_cast<size_t>(index)];
  // Clears the whole record first, so fields not written below read as zero rather than as what
  // the buffer held before.
  std::fill(record, record + s::kSize, static_cast<unsigned char>(0));
  tds::WriteText(record, s::kMarket,
                 m_universe.Markets()[static_cast<size_t>(instrument.market)].code);
  tds::WriteText(record, s::kCode, instrument.code);
  tds::WriteText(record, s::kText55, instrument.name);
  tds::WriteInt32(record, s::kInt1, state.volume);
  tds::WriteDouble(record, s::kDouble6, Price(instrument.prev_close));
  tds::WriteDouble(record, s::kDouble7, Price(state.open));
  tds::WriteDouble(record, s::kDouble8, Price(state.high));
  tds::WriteDouble(record, s::kDouble9, Price(state.low));
  tds::WriteDouble(record, s::kDouble10, Price(state.last));
  WriteDepth(index, record, s::kSide1Prices, s::kSide1Volumes, s::kSide2Prices, s::kSide2Volumes);
  tds::WriteDouble(record, s::kDouble69, Price(instrument.upper_limit));
  tds::WriteDouble(record, s::kDouble70, Price(instrument.lower_limit));
}

void CQuoteBook::WritePush(int32_t index, unsigned char* record) const {
  namespace p = tds::push;
  const Instrument& instrument = m_universe.At(index);
  const State& state = m_states[static_cast<size_t>(index)];
  std::fill(record, record + p::kSize, static_cast<unsigned char>(0));
  tds::WriteText(record, p::kMarket,
                 m_universe.Markets()[static_cast<size_t>(instrument.market)].code);
  tds::WriteText(record, p::kCode, instrument.code);
  tds::WriteInt32(record, p::kInt1, state.volume);
  tds::WriteDouble(record, p::kDouble10, Price(state.last));
  WriteDepth(index, record, p::kSide1Prices, p::kSide1Volumes, p::kSide2Prices, p::kSide2Volumes);
}

}  // namespace tdssim
