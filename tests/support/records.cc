/*
 * Builds the byte records that the fake vendor hands to the plug-in. A Make function derives plain
 * values from a seed, and an Append function writes them at the offsets of the record layout
 * behind whatever the buffer already holds. Tests can change the values between the two steps and
 * still know what to expect in the plug-in's tables.
 */
#include "tests/support/records.h"

namespace testsupport {

SnapshotValues MakeSnapshotValues(const std::string& market, const std::string& code, int seed) {
  SnapshotValues v;
  v.market = market;
  v.code = code;
  v.text55 = "name-" + code;
  v.int1 = 1000 + seed;
  // The seed moves every price by whole units while the offsets stay between -0.10 and +0.70. Seed
  // 0 covers 9.90 to 10.70 and seed 1 covers 10.90 to 11.70, so prices of neighbouring seeds never
  // overlap.
  const double base = 10.0 + seed;
  v.d6 = base + 0.06;
  v.d7 = base + 0.07;
  v.d8 = base + 0.08;
  v.d9 = base + 0.09;
  v.d10 = base + 0.10;
  v.d69 = base + 0.69;
  v.d70 = base + 0.70;
  // With seed 2 the first level gets prices 11.99 and 12.01 and volumes 102 and 202; the tenth
  // gets 11.90 and 12.10, 1002 and 2002.
  for (int k = 0; k < 10; ++k) {
    v.side1Prices[k] = base - 0.01 * (k + 1);
    v.side2Prices[k] = base + 0.01 * (k + 1);
    v.side1Volumes[k] = 100 * (k + 1) + seed;
    v.side2Volumes[k] = 200 * (k + 1) + seed;
  }
  return v;
}

PushValues MakePushValues(const std::string& market, const std::string& code, int seed) {
  PushValues v;
  v.market = market;
  v.code = code;
  v.int1 = 5000 + seed;
  // Starts 40 above the snapshot base and uses wider steps, so with equal seeds a pushed price
  // cannot pass for a snapshot price: seed 2 gives 51.98 and 52.02 at the first level.
  const double base = 50.0 + seed;
  v.d10 = base + 0.10;
  for (int k = 0; k < 10; ++k) {
    v.side1Prices[k] = base - 0.02 * (k + 1);
    v.side2Prices[k] = base + 0.02 * (k + 1);
    v.side1Volumes[k] = 300 * (k + 1) + seed;
    v.side2Volumes[k] = 400 * (k + 1) + seed;
  }
  return v;
}

namespace {

// Serves both record kinds, which differ here only in their offsets. Each of the four arrays is
// contiguous, so level 3 has its price at p1 + 24 and its volume at v1 + 12. The pointers must
// lead to ten elements each.
void WriteSides(unsigned char* r, std::size_t p1, std::size_t v1, std::size_t p2, std::size_t v2,
                const double* side1Prices, const int32_t* side1Volumes, const double* side2Prices,
                const int32_t* side2Volumes) {
  for (std::size_t k = 0; k < 10; ++k) {
    tds::WriteDouble(r, p1 + 8 * k, side1Prices[k]);
    tds::WriteInt32(r, v1 + 4 * k, side1Volumes[k]);
    tds::WriteDouble(r, p2 + 8 * k, side2Prices[k]);
    tds::WriteInt32(r, v2 + 4 * k, side2Volumes[k]);
  }
}

}  // namespace

void AppendSnapshot(std::vector<unsigned char>& buffer, const SnapshotValues& v) {
  namespace s = tds::snapshot;
  // The old size is where the new record starts: 0 for the first, 577 for the second.
  const std::size_t at = buffer.size();
  // Unread spans hold a non-zero pattern, so a reader that strays into them shows.
  buffer.resize(at + s::kSize, 0xA5);
  // Taken after the resize, which may move the buffer and leave earlier pointers dangling.
  unsigned char* r = buffer.data() + at;
  tds::WriteText(r, s::kMarket, v.market);
  tds::WriteText(r, s::kCode, v.code);
  tds::WriteText(r, s::kText55, v.text55);
  tds::WriteInt32(r, s::kInt1, v.int1);
  tds::WriteDouble(r, s::kDouble6, v.d6);
  tds::WriteDouble(r, s::kDouble7, v.d7);
  tds::WriteDouble(r, s::kDouble8, v.d8);
  tds::WriteDouble(r, s::kDouble9, v.d9);
  tds::WriteDouble(r, s::kDouble10, v.d10);
  tds::WriteDouble(r, s::kDouble69, v.d69);
  tds::WriteDouble(r, s::kDouble70, v.d70);
  WriteSides(r, s::kSide1Prices, s::kSide1Volumes, s::kSide2Prices, s::kSide2Volumes, v.side1Prices,
             v.side1Volumes, v.side2Prices, v.side2Volumes);
}

void AppendPush(std::vector<unsigned char>& buffer, const PushValues& v) {
  namespace p = tds::push;
  const std::size_t at = buffer.size();
  // Bytes that no write below touches read as zero here, unlike the patterned filling of a
  // snapshot record.
  buffer.resize(at + p::kSize, 0);
  unsigned char* r = buffer.data() + at;
  tds::WriteText(r, p::kMarket, v.market);
  tds::WriteText(r, p::kCode, v.code);
  tds::WriteInt32(r, p::kInt1, v.int1);
  tds::WriteDouble(r, p::kDouble10, v.d10);
  WriteSides(r, p::kSide1Prices, p::kSide1Volumes, p::kSide2Prices, p::kSide2Volumes, v.side1Prices,
             v.side1Volumes, v.side2Prices, v.side2Volumes);
}

}  // namespace testsupport
