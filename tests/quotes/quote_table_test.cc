// The 60-column quote table layout.
#include "quotes/quote_table.h"

#include <gtest/gtest.h>

#include "tests/support/plugin_harness.h"

namespace {

TEST(QuoteTableTest, FreshTableHasSixtyNamedColumnsAndNoRows) {
  testsupport::FakeVendor::Get().Install(false);
  CDataTable table;
  CZiDidiReraAccess::InitQuoteTable(CZiDidiRera::GetInstance(), table);
  EXPECT_EQ(table.GetColumnNumber(), 60);
  EXPECT_EQ(table.GetRowCount(), 0);
  const struct {
    int column;
    const char* name;
  } cases[] = {{0, "4"},       {1, "55"},  {2, "3"},    {3, "120"}, {13, "10"}, {23, "24"},
               {24, "69"},     {27, "7"},  {28, "121"}, {37, "31"}, {38, "25"}, {47, "119"},
               {49, "199112"}, {51, "19"}, {52, "1"},   {55, "8"},  {57, "19"}, {59, "127"}};
  for (const auto& c : cases) {
    EXPECT_EQ(table.GetColumnProperty(c.column, "name"), c.name) << c.column;
  }
}

// Every price and volume id of the depth appears exactly once, volumes at price + 1.
TEST(QuoteTableTest, DepthIdsAreColumnsAndVolumesFollowPrices) {
  // A multiset keeps duplicates, so the counts below can prove that depth ids are unique while
  // "19" occurs twice.
  std::multiset<std::string> names(std::begin(quotes::kColumnIds), std::end(quotes::kColumnIds));
  for (int k = 0; k < 10; ++k) {
    for (auto [price, volume] :
         {std::pair{quotes::kSide1PriceIds[k], quotes::kSide1VolumeIds[k]},
          std::pair{quotes::kSide2PriceIds[k], quotes::kSide2VolumeIds[k]}}) {
      EXPECT_EQ(names.count(price), 1u) << price;
      EXPECT_EQ(names.count(volume), 1u) << volume;
      EXPECT_EQ(std::stoi(volume), std::stoi(price) + 1);
    }
  }
  EXPECT_EQ(names.count("19"), 2u);
}

}  // namespace
