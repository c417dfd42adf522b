// The instrument universe of libtds as the code lists show it.
#include <algorithm>
#include <map>
#include <string>

#include "tests/simulator/sim_test_util.h"

namespace simtest {
namespace {

// Both ends belong to the range.
struct Range {
  int first;
  int last;
};

// `size` is the exact number of codes, while `ranges` only bounds them: the two USHA ranges span
// 7000 numbers for 2200 codes.
struct MarketCase {
  const char* market;
  int32_t size;
  std::vector<Range> ranges;
};

// Bounds are plain integers without leading zeros, so {1, 4999} stands for the codes 000001 to
// 004999. A leading zero in the source would make the literal octal.
const MarketCase kMarkets[] = {
    {"USHA", 2200, {{600000, 605999}, {688000, 688999}}},
    {"USHB", 90, {{900900, 900999}}},
    {"USHD", 700, {{10000, 19999}, {110000, 113999}}},
    {"USHJ", 600, {{500000, 501999}, {510000, 518999}}},
    {"USHP", 120, {{204001, 204999}}},
    {"USHT", 150, {{580000, 582999}}},
    {"USZA", 2600, {{1, 4999}, {300001, 301999}}},
    {"USZB", 160, {{200001, 200999}}},
    {"USZD", 700, {{100000, 109999}, {120000, 128999}}},
    {"USZJ", 500, {{150000, 169999}}},
    {"USZP", 100, {{131800, 131999}}},
};

bool SixDigits(const std::string& code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool InRanges(const std::string& code, const std::vector<Range>& ranges) {
  // std::stoi throws on text without a number, so callers check SixDigits first. It drops leading
  // zeros: "000001" becomes 1.
  const int number = std::stoi(code);
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const Range& r) { return number >= r.first && number <= r.last; });
}

using SimUniverseTest = CSimTest;

TEST_F(SimUniverseTest, CodeListsHaveTheDocumentedShape) {
  // Shared by all markets of the loop, so a code listed twice is found whether the repeat is in
  // one market or in two.
  std::map<std::string, std::string> owner;
  for (const MarketCase& c : kMarkets) {
    int32_t count = -1;
    const char* text = TdsGetCodelist(m_instance, c.market, &count);
    ASSERT_NE(nullptr, text) << c.market;
    const std::string list = text;
    // Two characters at least, so that the brackets checked next are two separate ones, as in
    // "()".
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ('(', list.front()) << c.market;
    EXPECT_EQ(')', list.back()) << c.market;
    const std::vector<std::string> codes = SplitCodes(list);
    EXPECT_EQ(c.size, count) << c.market;
    EXPECT_EQ(static_cast<size_t>(c.size), codes.size()) << c.market;
    // All codes have six digits, so string order is also numeric order. std::is_sorted accepts
    // equal neighbours; the emplace below catches those.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end())) << c.market;
    for (const std::string& code : codes) {
      // Fatal, because InRanges would throw on a code that isn't a number.
      ASSERT_TRUE(SixDigits(code)) << c.market << " '" << code << "'";
      EXPECT_TRUE(InRanges(code, c.ranges)) << c.market << " " << code;
      const auto inserted = owner.emplace(code, c.market);
      EXPECT_TRUE(inserted.second)
          << code << " in " << c.market << " and " << inserted.first->second;
    }
  }
}

// The plug-in finds the market of a bare code as the last market, in ascending order,
// whose code-list text contains it.
TEST_F(SimUniverseTest, DefaultCodesResolveToTheirOwnMarketOnly) {
  const struct {
    const char* code;
    const char* market;
  } cases[] = {{"600000", "USHA"}, {"000001", "USZA"}};
  for (const auto& c : cases) {
    std::vector<std::string> containing;
    for (const MarketCase& m : kMarkets) {
      const char* text = TdsGetCodelist(m_instance, m.market, nullptr);
      ASSERT_NE(nullptr, text);
      // A plain text search over the whole list, to match the lookup described above; the markets
      // are visited in ascending order.
      if (std::strstr(text, c.code) != nullptr) containing.push_back(m.market);
    }
    // Exactly one market may match; a second hit could change which one comes last.
    EXPECT_EQ(std::vector<std::string>{c.market}, containing) << c.code;
  }
}

TEST_F(SimUniverseTest, UnknownMarketsOrInstancesHaveNoList) {
  // Names must match exactly: lower case, a trailing space, a prefix and the empty string all find
  // nothing.
  for (const char* market : {"USHI", "USZI", "USZT", "usha", "USHA ", "", "USH"}) {
    // A start value of 7 shows that the failed call sets the count to 0.
    int32_t count = 7;
    EXPECT_EQ(nullptr, TdsGetCodelist(m_instance, market, &count)) << market;
    EXPECT_EQ(0, count) << market;
  }
  EXPECT_EQ(nullptr, TdsGetCodelist(m_instance, nullptr, nullptr));
  EXPECT_EQ(nullptr, TdsGetCodelist(0, "USHA", nullptr));
  EXPECT_EQ(nullptr, TdsGetCodelist(m_instance + 1000, "USHA", nullptr));
}

TEST_F(SimUniverseTest, ListTextsLiveAsLongAsTheLibrary) {
  const char* before = TdsGetCodelist(m_instance, "USZA", nullptr);
  ASSERT_NE(nullptr, before);
  const std::string copy = before;
  ASSERT_EQ(0, TdsSimControl("reset"));
  const VendorInitRecord init = MakeInit();
  const TdsHandle again = TdsCreateInstance(&init);
  // Both sides are `const char*`, so this compares addresses: the new instance must hand out the
  // very same text.
  EXPECT_EQ(before, TdsGetCodelist(again, "USZA", nullptr));
  // Here a std::string is compared, so the old pointer must still be readable after the reset and
  // its content unchanged.
  EXPECT_EQ(copy, before);
}

}  // namespace
}  // namespace simtest
