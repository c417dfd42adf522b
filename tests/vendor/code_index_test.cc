// The code-list index: the same market as the plain substring search, for every code.
#include "vendor/code_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using vendor::CodeIndex;
using vendor::CodeLists;
using vendor::PlainMarketOf;

// Texts of odd forms: an empty list, a blank inside, stray brackets, empty pieces, a
// piece longer than the index's reach.
const CodeLists kLists = {
    {"USHA", "(600000,600519,000001)"}, {"USHB", ""},
    {"USHD", "(900901, 900902)"},       {"USZA", "(000001,000002)"},
    {"USZB", "(A(B),C)D,,E)"},          {"USZD", "(12345678901234567890)"},
};

// Both forms of the index: the substrings, and the sorted one it takes past its entries.
const std::size_t kForms[] = {CodeIndex::kMaxEntries, 0};

TEST(CodeIndexTest, AnswersAsThePlainSearch) {
  for (std::size_t maxEntries : kForms) {
    CodeIndex index(maxEntries);
    index.Build(kLists);
    const struct {
      const char* code;
      const char* market;
    } cases[] = {
        {"600000", "USHA"},
        {"6005", "USHA"},    // part of a longer code
        {"000001", "USZA"},  // in two lists: the later market
        {"0", "USZD"},       // in four lists
        {"(6", "USHA"},      // with the opening bracket
        {"1)", "USHA"},      // with the closing bracket
        {"2)", "USZA"},
        {"600000)", ""},      // a comma follows it, not a bracket
        {" 900902", "USHD"},  // the blank belongs to the code
        {"900902", "USHD"},
        {"(A(B)", "USZB"},
        {"C)D", "USZB"},
        {"E)", "USZB"},
        {"999999", ""},
        {"00,6", "USHA"},  // across a separator: searched in the texts
        {"1,0", "USZA"},
        {",", "USZB"},
        {",,", "USZB"},
        {"", "USZD"},  // every text holds the empty code, the empty one too
        {"4567890123456789", "USZD"},
        {"12345678901234567", "USZD"},
        {"60000060051900000", ""},
        {"00001,", "USZA"},
        {"1234567890123456789012345678901234", ""},  // longer than sorted, not listed
        {"34567890123456789012345678901234567", ""},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(index.MarketOf(kLists, c.code), c.market) << '"' << c.code << '"' << maxEntries;
      EXPECT_EQ(PlainMarketOf(kLists, c.code), c.market) << '"' << c.code << '"';
    }
  }
}

TEST(CodeIndexTest, NeverBuiltSearchesTheTextsAndRebuildingReplaces) {
  CodeIndex index;
  EXPECT_EQ(index.MarketOf(kLists, "600519"), "USHA");
  EXPECT_EQ(index.MarketOf(CodeLists{{"USHA", ""}, {"USZA", ""}}, "600519"), "");

  index.Build(kLists);
  const CodeLists later = {{"USHA", "(600519)"}, {"USHB", "(600519,900901)"}, {"USZA", ""}};
  index.Build(later);
  EXPECT_EQ(index.MarketOf(later, "600519"), "USHB");
  EXPECT_EQ(index.MarketOf(later, "000001"), "");
  EXPECT_EQ(index.MarketOf(later, "9009"), "USHB");
}

// Texts of any size are indexed: a piece of 80,000 bytes without a separator, and a list
// of 40,000 listed codes, too many substrings for the first form, take the sorted one;
// answers stay those of the plain search.
TEST(CodeIndexTest, TextsOfAnySizeAreIndexed) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string piece;
  for (int i = 0; i < 80000; ++i) piece += static_cast<char>(letter(random));
  std::string listed = "(";
  for (int i = 0; i < 40000; ++i) {
    if (i > 0) listed += ',';
    for (int j = 0; j < 8; ++j) listed += static_cast<char>(letter(random));
  }
  listed += ')';
  const CodeLists lists = {
      {"USHA", piece}, {"USHB", listed}, {"USZA", "(" + piece.substr(100, 12) + ")"}};
  CodeIndex index;
  index.Build(lists);
  EXPECT_EQ(index.GetForm(), CodeIndex::Form::kSorted);
  for (const std::string& code :
       {piece.substr(100, 12), piece.substr(5000, 8), piece.substr(7000, 40), listed.substr(1, 8),
        listed.substr(9 * 30000 + 1, 8), listed.substr(9 * 30000 + 3, 4), std::string("zz(")}) {
    EXPECT_EQ(index.MarketOf(lists, code), PlainMarketOf(lists, code)) << code;
  }
}

// Random texts and codes over a small alphabet, so that codes match often, across
// separators and brackets too.
TEST(CodeIndexTest, RandomTextsAndCodesAgreeWithThePlainSearch) {
  const std::string alphabet = "0012(),, ";
  std::mt19937 random(20240607);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  auto text = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[pick(random)];
    return s;
  };
  std::uniform_int_distribution<std::size_t> textLength(0, 60);
  std::uniform_int_distribution<std::size_t> codeLength(0, 40);
  for (int round = 0; round < 200; ++round) {
    CodeLists lists;
    for (const char* market : {"USHA", "USHB", "USHD", "USZA", "USZB"}) {
      lists[market] = text(textLength(random));
    }
    CodeIndex index;
    index.Build(lists);
    CodeIndex sorted(0);
    sorted.Build(lists);
    ASSERT_EQ(sorted.GetForm(), CodeIndex::Form::kSorted);
    for (int i = 0; i < 100; ++i) {
      const std::string code = text(codeLength(random));
      ASSERT_EQ(index.MarketOf(lists, code), PlainMarketOf(lists, code))
          << "code \"" << code << "\" in round " << round;
      ASSERT_EQ(sorted.MarketOf(lists, code), PlainMarketOf(lists, code))
          << "code \"" << code << "\" in round " << round << ", sorted";
    }
  }
}

}  // namespace
