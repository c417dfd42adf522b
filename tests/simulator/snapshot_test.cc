// Snapshots of libtds: TdsGetTickStock records, code-list parsing, release.
#include <string>
#include <vector>

#include "tests/simulator/sim_test_util.h"

namespace simtest {
namespace {

namespace s = tds::snapshot;

// Levels are consecutive 8-byte doubles, so level 2 sits 16 bytes past `offset`. With the default
// level 0 the same helper reads single-value fields such as s::kDouble10.
double At(const unsigned char* record, size_t offset, int level = 0) {
  return tds::ReadDouble(record, offset + 8 * static_cast<size_t>(level));
}
// Volumes are 4 bytes wide, half the stride of the prices: level 2 is 8 bytes past `offset`.
int32_t VolumeAt(const unsigned char* record, size_t offset, int level) {
  return tds::ReadInt32(record, offset + 4 * static_cast<size_t>(level));
}

// One side of the depth: filled levels first, strictly ordered, inside the limits, with
// volumes; empty levels (price 0, volume 0) only after them.
void ExpectSaneSide(const unsigned char* record, size_t prices, size_t volumes, bool descending,
                    const std::string& what) {
  // The limits come from the same record as the levels, so the check needs no knowledge of the
  // instrument.
  const double upper = At(record, s::kDouble69);
  const double lower = At(record, s::kDouble70);
  bool ended = false;
  for (int level = 0; level < tds::kDepthLevels; ++level) {
    const double price = At(record, prices, level);
    const int32_t volume = VolumeAt(record, volumes, level);
    if (price == 0.0) {
      ended = true;
      EXPECT_EQ(0, volume) << what << " level " << level;
      continue;
    }
    // Once a level is empty, a later price fails: 10.0, 0, 9.8 reports level 2, because the gap at
    // level 1 has set `ended`.
    EXPECT_FALSE(ended) << what << " level " << level << " after an empty one";
    EXPECT_GE(price, lower) << what << " level " << level;
    EXPECT_LE(price, upper) << what << " level " << level;
    EXPECT_GT(volume, 0) << what << " level " << level;
    if (level > 0) {
      const double previous = At(record, prices, level - 1);
      // Equal neighbours fail in both directions, so two levels can't share a price.
      EXPECT_TRUE(descending ? price < previous : price > previous) << what << " level " << level;
    }
  }
}

void ExpectSaneSnapshot(const unsigned char* record, const std::string& market,
                        const std::string& code) {
  const std::string what = code + "." + market;
  EXPECT_EQ(market, tds::ReadText(record, s::kMarket)) << what;
  EXPECT_EQ(code, tds::ReadText(record, s::kCode)) << what;
  // The length must stay below the field size, so a name may not fill its field to the last byte.
  const size_t name_length = tds::TextLength(record, s::kText55);
  EXPECT_GT(name_length, 0u) << what;
  EXPECT_LT(name_length, s::kText55.size) << what;
  EXPECT_GT(tds::ReadInt32(record, s::kInt1), 0) << what;
  const double prev = At(record, s::kDouble6), open = At(record, s::kDouble7);
  const double high = At(record, s::kDouble8), low = At(record, s::kDouble9);
  const double last = At(record, s::kDouble10);
  const double upper = At(record, s::kDouble69), lower = At(record, s::kDouble70);
  // Two chains share the limits: 0 < lower < prev < upper is strict, while lower <= low <= last <=
  // high <= upper allows equality. With prev 10 and limits 9 and 11, a last price of 11 passes but
  // a prev of 11 does not.
  EXPECT_LT(0.0, lower) << what;
  EXPECT_LT(lower, prev) << what;
  EXPECT_LT(prev, upper) << what;
  EXPECT_LE(lower, low) << what;
  EXPECT_LE(low, last) << what;
  EXPECT_LE(last, high) << what;
  EXPECT_LE(high, upper) << what;
  EXPECT_LE(low, open) << what;
  EXPECT_LE(open, high) << what;
  ExpectSaneSide(record, s::kSide1Prices, s::kSide1Volumes, true, what + " bid");
  ExpectSaneSide(record, s::kSide2Prices, s::kSide2Volumes, false, what + " ask");
  const double bid = At(record, s::kSide1Prices), ask = At(record, s::kSide2Prices);
  // One side of the book may be empty, but not both. The comparison below needs both, because an
  // empty ask reads as 0 and would look lower than a bid of 10.
  EXPECT_TRUE(bid > 0.0 || ask > 0.0) << what;
  if (bid > 0.0 && ask > 0.0) {
    EXPECT_LT(bid, ask) << what;
  }
}

class SimSnapshotTest : public CSimTest {
 protected:
  // The codes of the answer, each record checked; the records released.
  std::vector<std::string> Snapshot(const char* market, const std::string& list) {
    int32_t count = -1;
    void* records = TdsGetTickStock(m_instance, market, list.c_str(), &count);
    // Even a request that matches no code must yield a non-null block, so the tests that expect an
    // empty vector check this too. It is EXPECT, not ASSERT, because a fatal assertion can't be
    // used in a function that returns a value; the loop therefore tests for null again.
    EXPECT_NE(nullptr, records) << list;
    std::vector<std::string> codes;
    const auto* bytes = static_cast<const unsigned char*>(records);
    for (int32_t i = 0; bytes != nullptr && i < count; ++i) {
      // Records lie back to back, s::kSize bytes apart.
      const unsigned char* record = bytes + static_cast<size_t>(i) * s::kSize;
      codes.push_back(tds::ReadText(record, s::kCode));
      ExpectSaneSnapshot(record, market, codes.back());
    }
    // The codes are copied into strings by now, so the block can go before they are returned.
    EXPECT_EQ(0, TdsFreeMem(records));
    return codes;
  }
};

TEST_F(SimSnapshotTest, AnswersListedCodesOfEveryMarketInOrder) {
  LogIn();
  for (const char* market :
       {"USHA", "USHB", "USHD", "USHJ", "USHP", "USHT", "USZA", "USZB", "USZD", "USZJ", "USZP"}) {
    const std::vector<std::string> codes = CodesOf(m_instance, market);
    ASSERT_FALSE(codes.empty()) << market;
    // Last, first, middle differs from the order of the code list, so an answer in list order
    // instead of request order would not match.
    const std::vector<std::string> wanted = {codes.back(), codes.front(), codes[codes.size() / 2]};
    EXPECT_EQ(wanted, Snapshot(market, "(" + wanted[0] + "," + wanted[1] + "," + wanted[2] + ")"))
        << market;
  }
  const TdsSimCounters counters = Stats();
  // Eleven markets with three codes each make 33 records.
  EXPECT_EQ(33, counters.snapshot_records);
  EXPECT_EQ(0, counters.live_allocations);
}

TEST_F(SimSnapshotTest, ParsesListsLeniently) {
  LogIn();
  const std::vector<std::string> codes = CodesOf(m_instance, "USHA");
  ASSERT_GE(codes.size(), 3u);
  const std::string p = "600000", a = codes[1], b = codes[2];
  // Each row pairs a request with the codes it must yield. An opening bracket is optional, a
  // missing closing one is tolerated, and text after the closing one is ignored. Empty, unknown
  // and malformed items are skipped without spoiling their neighbours, repeated codes are answered
  // again, and spaces are not trimmed. In the byte rows the comma also ends the hex escape before
  // it.
  const struct {
    std::string list;
    std::vector<std::string> answer;
  } cases[] = {
      {"(" + p + ")", {p}},
      {"(" + p + "," + a + "," + b + ")", {p, a, b}},
      {"(" + p + ",999999," + a + "," + p + ")", {p, a, p}},
      {p, {p}},
      {"(" + p, {p}},
      {"(" + p + ")," + a, {p}},
      {"(,,," + a + ",,)", {a}},
      {"()", {}},
      {"", {}},
      {"(", {}},
      {")" + p, {}},
      {"( " + p + ")", {}},
      {"(" + p + " )", {}},
      {"(" + p + "\xff," + a + ")", {a}},
      {"(\x01\x7f\x80," + b + ")", {b}},
      {"(000001)", {}},
      {"(60000)", {}},
      {"(6000001)", {}},
      {"((" + p + "))", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, Snapshot("USHA", c.list)) << "'" << c.list << "'";
  EXPECT_EQ(0, Stats().live_allocations);
}

TEST_F(SimSnapshotTest, AnswersNothingWhenLoggedOutOrUnknownMarket) {
  // Without a login the call still returns a block, only with no records; Snapshot checks that it
  // is not null.
  EXPECT_TRUE(Snapshot("USHA", "(600000)").empty());
  LogIn();
  EXPECT_TRUE(Snapshot("USHI", "(600000)").empty());
  EXPECT_TRUE(Snapshot("XXXX", "(600000)").empty());
  // ASSERT, because the last request shows something only if the drop took place.
  ASSERT_EQ(1, TdsSimControl("drop"));
  EXPECT_TRUE(Snapshot("USHA", "(600000)").empty());
  EXPECT_EQ(0, Stats().live_allocations);
}

TEST_F(SimSnapshotTest, RefusesNullArgumentsAndUnknownInstances) {
  LogIn();
  // Starting from 5 proves that the refusal itself writes the 0. A refused call returns null,
  // unlike a valid request without matches, which returns an empty block.
  int32_t count = 5;
  EXPECT_EQ(nullptr, TdsGetTickStock(m_instance, nullptr, "(600000)", &count));
  EXPECT_EQ(0, count);
  count = 5;
  EXPECT_EQ(nullptr, TdsGetTickStock(m_instance, "USHA", nullptr, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(nullptr, TdsGetTickStock(m_instance, "USHA", "(600000)", nullptr));
  count = 5;
  EXPECT_EQ(nullptr, TdsGetTickStock(m_instance + 1000, "USHA", "(600000)", &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, Stats().live_allocations);
}

TEST_F(SimSnapshotTest, ReflectsTheLastPushedState) {
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  // Several pushes must have arrived first, so that the comparison uses a state the pushes have
  // reached.
  ASSERT_TRUE(WaitFor([] { return Recorder().CountOf("USHA", "600000") >= 3; }));
  // The pause must come before both reads; an update between them would make the two records
  // differ.
  Pause();
  unsigned char pushed[tds::push::kSize];
  ASSERT_EQ(1, TdsSimLastPushed("USHA", "600000", pushed));
  int32_t count = 0;
  void* records = TdsGetTickStock(m_instance, "USHA", "(600000)", &count);
  // Fatal on failure, since the lines below read the first record without another check.
  ASSERT_EQ(1, count);
  const auto* snapshot = static_cast<const unsigned char*>(records);
  namespace p = tds::push;
  EXPECT_EQ(tds::ReadInt32(pushed, p::kInt1), tds::ReadInt32(snapshot, s::kInt1));
  EXPECT_EQ(tds::ReadDouble(pushed, p::kDouble10), tds::ReadDouble(snapshot, s::kDouble10));
  // Push and snapshot records hold the same depth at their own offsets. The sizes are ten levels
  // of 8-byte prices (80) and ten of 4-byte volumes (40).
  const struct {
    size_t push;
    size_t snapshot;
    size_t bytes;
  } spans[] = {{p::kSide1Prices, s::kSide1Prices, 80},
               {p::kSide1Volumes, s::kSide1Volumes, 40},
               {p::kSide2Prices, s::kSide2Prices, 80},
               {p::kSide2Volumes, s::kSide2Volumes, 40}};
  for (const auto& span : spans) {
    // Comparing bytes covers the empty levels as well as the filled ones.
    EXPECT_EQ(0, std::memcmp(pushed + span.push, snapshot + span.snapshot, span.bytes))
        << "at " << span.snapshot;
  }
  EXPECT_EQ(0, TdsFreeMem(records));
  Resume();
}

}  // namespace
}  // namespace simtest
