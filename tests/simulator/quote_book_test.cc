// The simulated instruments' walk, record by record.
#include "simulator/quote_book.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// A long run at a high rate passes what the day's 32-bit volume holds: it starts again
// as at a new session, and never stops or turns negative.
TEST(QuoteBookTest, DayVolumeRollsOverAsANewSession) {
  namespace p = tds::push;
  namespace s = tds::snapshot;
  const tdssim::CUniverse universe(7);
  tdssim::CQuoteBook book(universe, 7);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  unsigned char push[p::kSize], snapshot[s::kSize];
  book.SetVolumeForTesting(0, kMax - 2000);
  int32_t before = kMax - 2000;
  bool rolled = false;
  for (int step = 0; step < 100 && !rolled; ++step) {
    book.Update(0);
    book.WritePush(0, push);
    const int32_t volume = tds::ReadInt32(push, p::kInt1);
    ASSERT_GT(volume, 0);
    rolled = volume < before;
    if (rolled) {
      EXPECT_LE(volume, 500) << "the new session's first trade";
      book.WriteSnapshot(0, snapshot);
      const double last = tds::ReadDouble(snapshot, s::kDouble10);
      EXPECT_EQ(tds::ReadDouble(snapshot, s::kDouble7), last) << "open";
      EXPECT_EQ(tds::ReadDouble(snapshot, s::kDouble8), last) << "high";
      EXPECT_EQ(tds::ReadDouble(snapshot, s::kDouble9), last) << "low";
    } else {
      EXPECT_GT(volume, before) << "step " << step;
    }
    before = volume;
  }
  EXPECT_TRUE(rolled) << "2000 lots from the top, at most 500 a step";
  book.Update(0);
  book.WritePush(0, push);
  EXPECT_GT(tds::ReadInt32(push, p::kInt1), before) << "and counts on from there";
}

}  // namespace
