/*
 * Checks the terminal quote board, the plain-line output and the text helpers they rest on. The
 * helpers build a sixty-column quote table, fill rows with values derived from their field ids,
 * and wrap the table in a response. The board tests pass such responses to Take with a time in
 * seconds, then search the lines that Render returns or ask the board what it holds. PlainLines,
 * FormatPrice and SafeText are called directly, with no board behind them.
 */
#include "host/board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zididirera/plugin_api.h"

namespace {

// The quote table layout, in column order.
const char* const kColumns[] = {
    "4",  "55",     "3",   "120", "116", "112", "108", "104", "156", "152", "34",  "32",
    "30", "10",     "118", "114", "110", "106", "102", "154", "150", "28",  "26",  "24",
    "69", "70",     "6",   "7",   "121", "117", "113", "109", "105", "157", "153", "35",
    "33", "31",     "25",  "27",  "29",  "151", "155", "103", "107", "111", "115", "119",
    "93", "199112", "13",  "19",  "1",   "49",  "14",  "8",   "9",   "19",  "80",  "127"};
// The order matters: the first ten ids are bid levels 1 to 10, the next ten ask levels 1 to 10.
// The volume of a price is the next id, so bid 1 is field 24 with volume 25, and ask 1 is field 30
// with volume 31.
const int kPriceIds[] = {24, 26, 28, 150, 154, 102, 106, 110, 114, 118,
                         30, 32, 34, 152, 156, 104, 108, 112, 116, 120};

// An empty table with the full layout. Id "19" names two columns in it, so it is no good as a
// unique key; the rows built here leave it unset.
CDataTable QuoteTable() {
  CDataTable table;
  table.SetColumnNumber(60);
  for (int i = 0; i < 60; ++i) table.SetColumnProperty(i, "name", kColumns[i]);
  return table;
}

// A row whose every price is its field id + 0.5 and every volume its id * 10, plus
// `shift`, so that a value on the board names the field it came from.
void AddRow(CDataTable& table, const std::string& code, const std::string& market,
            double shift = 0) {
  const int row = table.InsertItem(-1);
  table.SetItemText(row, "4", code);
  table.SetItemText(row, "3", market);
  table.SetItemText(row, "55", "Name " + code);
  table.SetItemText(row, "10", 10.5 + shift);
  table.SetItemText(row, "1", 4200);
  // These end in .25 where the depth prices end in .5, so a mixed-up field shows at once. They
  // take no shift.
  for (const char* id : {"6", "7", "8", "9", "69", "70"}) {
    table.SetItemText(row, id, std::stoi(id) + 0.25);
  }
  // For id 24 this writes 24.5 to field 24 and 250 to field 25. The shift moves the prices only,
  // so a shifted row keeps its volumes.
  for (const int price : kPriceIds) {
    table.SetItemText(row, std::to_string(price), price + 0.5 + shift);
    table.SetItemText(row, std::to_string(price + 1), (price + 1) * 10);
  }
}

CUIData Response(int dataType, const CDataTable& table) {
  CUIData response;
  response.SetData("DATATYPE", dataType);
  response.SetData("Table", table);
  return response;
}

// Every line gets its own newline, so a search text without one can only match inside a single
// line.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The rendered line of depth level `level` (1..10) in the block of `key`.
std::string LevelLine(const std::vector<std::string>& lines, const std::string& key, int level) {
  // The block starts at the first line that begins with the key, and level 1 is three lines below
  // it. Without such a line the index runs past the end and the result is empty, which fails the
  // caller's searches.
  std::size_t i = 0;
  while (i < lines.size() && lines[i].rfind(key, 0) != 0) ++i;
  const std::size_t at = i + 2 + static_cast<std::size_t>(level);  // title, values, header
  return at < lines.size() ? lines[at] : std::string();
}

TEST(QuoteBoard, ShowsEachLevelOfBothSidesFromItsOwnFields) {
  CDataTable table = QuoteTable();
  // 600000 goes in first although 000001 sorts before it, so the check on positions below shows
  // that the board keeps the order of arrival.
  AddRow(table, "600000", "17");
  AddRow(table, "000001", "33");
  host::CQuoteBoard board;
  board.Take(Response(host::kSnapshotDataType, table), 0.5);
  const std::vector<std::string> lines = board.Render(host::BoardView());

  const std::string text = Join(lines);
  EXPECT_LT(text.find("600000:17  USHA  Name 600000"), text.find("000001:33  USZA"));
  EXPECT_NE(text.find("last    10.50"), std::string::npos) << text;
  EXPECT_NE(text.find("vol      4200"), std::string::npos) << text;
  EXPECT_NE(text.find("prev 6.25  open 7.25  high 8.25  low 9.25  limits 69.25 / 70.25"),
            std::string::npos)
      << text;
  for (const std::string key : {"600000:17", "000001:33"}) {
    for (int level = 1; level <= 10; ++level) {
      // Level 1 reads entries 0 and 10 (fields 24 and 30), level 10 reads entries 9 and 19 (fields
      // 118 and 120).
      const int bid = kPriceIds[level - 1];
      const int ask = kPriceIds[level + 9];
      // The bid volume is right-aligned in 13 columns after the price: level 1 gives "24.50", ten
      // spaces and "250"; level 10 gives "118.50", nine spaces and "1190".
      const std::string expected = std::to_string(bid) + ".50" +
                                   std::string(13 - std::to_string((bid + 1) * 10).size(), ' ') +
                                   std::to_string((bid + 1) * 10);
      const std::string line = LevelLine(lines, key, level);
      EXPECT_NE(line.find(expected), std::string::npos)
          << key << " level " << level << ": " << line;
      EXPECT_NE(line.find(std::to_string(ask) + ".50"), std::string::npos) << line;
      EXPECT_NE(line.find(std::to_string((ask + 1) * 10)), std::string::npos) << line;
    }
  }
}

TEST(QuoteBoard, PushUpdatesTheInstrumentInPlaceAndMarksMoves) {
  CDataTable snapshot = QuoteTable();
  AddRow(snapshot, "600000", "17");
  CDataTable pushed = QuoteTable();
  AddRow(pushed, "600000", "17", 0.01);
  // This overrides the shifted 30.51, so ask 1 goes from 30.50 to 29.00 while the last price rises
  // from 10.50 to 10.51. One push thus shows both colours: green (32) for the rise, red (31) for
  // the fall.
  pushed.SetItemText(0, "30", 29.0);  // ask level 1 falls

  host::CQuoteBoard board;
  board.Take(Response(host::kSnapshotDataType, snapshot), 0.1);
  EXPECT_FALSE(board.HasPush("600000:17"));
  board.Take(Response(host::kPushDataType, pushed), 0.4);

  EXPECT_EQ(board.Responses(), 2);
  EXPECT_EQ(board.Snapshots(), 1);
  EXPECT_EQ(board.Pushes(), 1);
  EXPECT_TRUE(board.HasPush("600000:17"));
  host::BoardView look;
  look.colour = true;
  // The push was taken at 0.4, so at 1.0 its age is 0.6 s. The "2 upd" counts the snapshot too.
  look.now = 1.0;
  const std::string text = Join(board.Render(look));
  EXPECT_EQ(text.find("600000:17"), text.rfind("600000:17")) << "one block per instrument";
  EXPECT_NE(text.find("\x1b[32m    10.51\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[31m           29.00\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("    2 upd 0.6 s ago"), std::string::npos) << text;
  EXPECT_NE(text.find("responses 2 (1 snapshot, 1 pushed)"), std::string::npos) << text;
  EXPECT_EQ(Join(board.Render(host::BoardView())).find('\x1b'), std::string::npos);
}

TEST(QuoteBoard, EmptyCellsAndHostileTextStayHarmless) {
  CDataTable table = QuoteTable();
  const int row = table.InsertItem(-1);
  // The escape byte must come out as a question mark while the printable "[2J" after it stays.
  // Market 99 has no name to show, hence the "?" after the key.
  table.SetItemText(row, "4", "6000\x1b[2J");
  table.SetItemText(row, "3", "99");
  host::CQuoteBoard board;
  board.Take(Response(host::kSnapshotDataType, table), 0);
  const std::string text = Join(board.Render(host::BoardView()));
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find("6000?[2J:99  ?"), std::string::npos) << text;
  EXPECT_NE(text.find("  prev -  open -"), std::string::npos) << text;

  host::CQuoteBoard nothing;
  nothing.Take(CUIData(), 0);  // no table at all
  // A response without a table still counts, though it adds no instrument.
  EXPECT_EQ(nothing.Responses(), 1);
  EXPECT_NE(Join(nothing.Render(host::BoardView())).find("no quotes yet"), std::string::npos);
}

TEST(QuoteBoard, FindsRequestedCodesByMarketOrBare) {
  CDataTable table = QuoteTable();
  AddRow(table, "600000", "17");
  host::CQuoteBoard board;
  board.Take(Response(host::kSnapshotDataType, table), 0);
  // A bare code matches whatever its market; a code with a market must match both parts in full.
  // Beginnings such as "60000" or "600000:1" match nothing.
  struct Case {
    const char* requested;
    bool found;
  } cases[] = {{"600000:17", true}, {"600000", true},  {"600000:33", false},
               {"60000", false},    {"000001", false}, {"600000:1", false}};
  for (const Case& c : cases) EXPECT_EQ(board.HasCode(c.requested), c.found) << c.requested;
}

TEST(QuoteBoard, PlainLinesNameKindKeyAndLevelOne) {
  CDataTable table = QuoteTable();
  AddRow(table, "600000", "17");
  AddRow(table, "000001", "33");
  // One line per row, in row order. Side 1 is bid level 1 (fields 24 and 25), side 2 is ask level
  // 1 (fields 30 and 31).
  const std::vector<std::string> lines =
      host::PlainLines(Response(zididirera::kDataTickSnapshot, table), 1.25);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[   1.25 s] snapshot 600000:17 Name 600000 last 10.50 vol 4200 side1 24.50 x 250 "
            "side2 30.50 x 310");
  EXPECT_NE(lines[1].find("snapshot 000001:33"), std::string::npos);

  // Without a table there is still one line, made of the data type and the topic.
  CUIData other;
  other.SetData("DATATYPE", 2001);
  other.SetData("Topic", "X:17");
  EXPECT_EQ(host::PlainLines(other, 0),
            std::vector<std::string>{"[   0.00 s] datatype 2001 X:17 (no rows)"});
}

TEST(BoardText, PricesAndSafeText) {
  // Two decimals at least, a third where the value has one, and an exponent for a huge value.
  struct PriceCase {
    double value;
    const char* text;
  } prices[] = {{10.2, "10.20"}, {10.235, "10.235"},  {0, "0.00"},
                {-1.5, "-1.50"}, {3000.1, "3000.10"}, {1e20, "1e+20"}};
  for (const PriceCase& c : prices) EXPECT_EQ(host::FormatPrice(c.value), c.text) << c.value;

  // The literal is split because a hex escape swallows every hex digit after it: "\x7fc" would be
  // one escape, not two characters.
  EXPECT_EQ(host::SafeText("a\tb\x7f"
                           "c\x1b",
                           10),
            "a?b?c?");
  // The limit counts bytes: the three-byte character needs 5 in all, so at 4 it is dropped whole.
  EXPECT_EQ(host::SafeText("ab\xe4\xb8\xad", 4), "ab");  // no half of a UTF-8 sequence
  EXPECT_EQ(host::SafeText("ab\xe4\xb8\xad", 5), "ab\xe4\xb8\xad");
  EXPECT_EQ(host::SafeText("abcdef", 3), "abc");
}

// C1 controls act as ESC sequences do on terminals that obey them: CSI ("\xc2\x9b" in
// UTF-8) followed by "2J" clears the screen as ESC "[2J" does. A lone byte of that range
// is a C1 control to an 8-bit terminal.
TEST(BoardText, SafeTextReplacesC1ControlsAndMalformedBytes) {
  // A well-formed C1 control becomes one question mark for its two bytes, while malformed input
  // gives one per byte: the cut-off pair gives two, the three-byte overlong form three. Literals
  // are split where the next character is a hex digit.
  const struct {
    const char* name;
    std::string text;
    std::string safe;
  } cases[] = {
      {"CSI in UTF-8",
       "6000\xc2\x9b"
       "2J",
       "6000?2J"},
      {"NEL in UTF-8", "a\xc2\x85z", "a?z"},
      {"CSI as a lone byte",
       "a\x9b"
       "2J",
       "a?2J"},
      {"a cut-off sequence", "ab\xe4\xb8", "ab??"},
      {"an overlong ESC", "\xc0\x9b", "??"},
      {"an overlong CSI", "\xe0\x82\x9b", "???"},
      {"U+00A0 stays", "\xc2\xa0", "\xc2\xa0"},
      {"U+201B stays", "\xe2\x80\x9b", "\xe2\x80\x9b"},
      {"U+1F600 stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::SafeText(c.text, 32), c.safe) << c.name;
}

}  // namespace
