// CDataTable: columns and their names, rows, cells, InsertTable, copy on write, JSON.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "norvale/norvale_base.h"

namespace {

// Four columns named "a", "b", "19", "19", with two rows.
class TableTest : public ::testing::Test {
 protected:
  // InsertItem(-1) appends and returns the new row's index, hence 0 and then 1. A failed ASSERT in
  // SetUp keeps the test body from running, so the tests below can rely on four columns and two
  // rows without checking again.
  void SetUp() override {
    table_.SetColumnNumber(4);
    const char* names[] = {"a", "b", "19", "19"};
    // The name "19" goes to columns 2 and 3 on purpose. A lookup by name stops at column 2, so
    // while these names stand column 3 can be reached by index alone.
    for (int c = 0; c < 4; ++c) ASSERT_TRUE(table_.SetColumnProperty(c, "name", names[c]));
    ASSERT_EQ(table_.InsertItem(-1), 0);
    ASSERT_EQ(table_.InsertItem(-1), 1);
  }

  CDataTable table_;
};

TEST_F(TableTest, TheFirstColumnOfANameWins) {
  EXPECT_EQ(table_.FindColumn("19"), 2);
  // A write by name must land where FindColumn points: column 2 gets "x" and its namesake, column
  // 3, stays empty.
  EXPECT_EQ(table_.SetItemText(0, "19", "x"), 0);
  EXPECT_EQ(table_.GetItemText(0, 2), "x");
  EXPECT_EQ(table_.GetItemKind(0, 3), NorvaleKind::kEmpty);

  // The name index has to be kept up when a column gives a name up as well as when one takes it:
  // renaming column 2 must uncover column 3.
  table_.SetColumnProperty(2, "name", "other");  // the second "19" takes over
  EXPECT_EQ(table_.FindColumn("19"), 3);
  EXPECT_EQ(table_.FindColumn("other"), 2);
  // One call changes two answers here. Column 1 now comes before column 3 for "19", and "b" has
  // lost its sole column.
  table_.SetColumnProperty(1, "name", "19");  // an earlier column takes over
  EXPECT_EQ(table_.FindColumn("19"), 1);
  EXPECT_EQ(table_.FindColumn("b"), -1);
  // With column 1 cleared, "19" falls back to column 3 and not to 2, which is still called
  // "other".
  table_.SetColumnProperty(1, "name", "");  // an empty name names nothing
  EXPECT_EQ(table_.FindColumn("19"), 3);
  EXPECT_EQ(table_.FindColumn(""), -1);
}

TEST_F(TableTest, BadRowsAndColumnsWriteNothing) {
  const struct {
    int row;
    // Each case has one bad half. Row 2 is the first past the two rows, and "A" shows that names
    // match by case. The good half would let the write through if the other were not checked.
    const char* column;
  } cases[] = {{-1, "a"}, {2, "a"}, {INT_MIN, "a"}, {0, "zz"}, {0, ""}, {1, "A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(table_.SetItemText(c.row, c.column, "v"), -1) << c.row << c.column;
    EXPECT_EQ(table_.SetItemText(c.row, c.column, 1), -1);
    EXPECT_EQ(table_.SetItemText(c.row, c.column, 1.5), -1);
    EXPECT_EQ(table_.SetItemText(c.row, c.column, std::string("v")), -1);
  }
  EXPECT_EQ(table_.GetRowCount(), 2);
  // Nulls in both rows show that no refused write left a value behind, and that no row or column
  // was added to make room for one.
  EXPECT_EQ(table_.ToJson(), R"({"columns":["a","b","19","19"],"rows":[)"
                             R"([null,null,null,null],[null,null,null,null]]})");
  EXPECT_FALSE(table_.SetColumnProperty(-1, "name", "x"));
  EXPECT_FALSE(table_.SetColumnProperty(4, "name", "x"));
  EXPECT_EQ(table_.GetColumnProperty(4, "name"), "");
  EXPECT_EQ(table_.GetColumnProperty(-1, "name"), "");
  // Reads out of range give an empty or zero value instead of failing. A caller that must tell a
  // stored 0 from a missing cell has to ask GetItemKind or check the range first.
  EXPECT_EQ(table_.GetItemText(2, 0), "");
  EXPECT_EQ(table_.GetItemLong(0, -1), 0);
  EXPECT_EQ(table_.GetItemDouble(-1, 0), 0.0);
  EXPECT_EQ(table_.GetItemKind(0, 4), NorvaleKind::kEmpty);
}

TEST_F(TableTest, CellsHoldTextIntegerDouble) {
  table_.SetItemText(0, "a", "text");
  table_.SetItemText(0, "b", 7);
  table_.SetItemText(1, "a", 2.5);
  // A null pointer is stored as an empty text, so the cell's kind becomes kText. It is not the
  // same as a cell that was never written, although both read as "".
  table_.SetItemText(1, "b", static_cast<const char*>(nullptr));
  EXPECT_EQ(table_.GetItemKind(0, 0), NorvaleKind::kText);
  EXPECT_EQ(table_.GetItemKind(0, 1), NorvaleKind::kInteger);
  EXPECT_EQ(table_.GetItemKind(1, 0), NorvaleKind::kDouble);
  EXPECT_EQ(table_.GetItemKind(1, 1), NorvaleKind::kText);
  EXPECT_EQ(table_.GetItemText(1, 1), "");
  table_.SetItemText(0, "a", 3);  // a cell changes kind when rewritten
  EXPECT_EQ(table_.GetItemKind(0, 0), NorvaleKind::kInteger);
  EXPECT_EQ(table_.GetItemLong(0, 0), 3);
}

// Writes by column index: each kind lands in the cell asked for, as stored by name.
TEST_F(TableTest, WritesByIndexStoreEachKind) {
  // The last case keeps a pointer into this string, so it has to outlive the table of cases.
  const std::string long_text(40, 'L');  // held outside the cell, shared by copies
  const struct {
    const char* what;
    // Lambdas without captures convert to a plain function pointer. That lets one loop drive the
    // different overloads of SetItemAt, with the argument type picked inside each lambda.
    int (*write)(CDataTable&, int, int);
    NorvaleKind kind;
    const char* text;
  } cases[] = {
      {"string", [](CDataTable& t, int r, int c) { return t.SetItemAt(r, c, std::string("str")); },
       NorvaleKind::kText, "str"},
      {"chars", [](CDataTable& t, int r, int c) { return t.SetItemAt(r, c, "chars"); },
       NorvaleKind::kText, "chars"},
      {"null chars",
       [](CDataTable& t, int r, int c) {
         return t.SetItemAt(r, c, static_cast<const char*>(nullptr));
       },
       NorvaleKind::kText, ""},
      {"int", [](CDataTable& t, int r, int c) { return t.SetItemAt(r, c, -7); },
       NorvaleKind::kInteger, "-7"},
      {"double", [](CDataTable& t, int r, int c) { return t.SetItemAt(r, c, 2.5); },
       NorvaleKind::kDouble, "2.5"},
      {"long text",
       [](CDataTable& t, int r, int c) { return t.SetItemAt(r, c, std::string(40, 'L')); },
       NorvaleKind::kText, long_text.c_str()},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case leaves the fixture's table unwritten, so the check further down
    // that its cell is still empty holds for the later cases too.
    CDataTable t(table_);
    ASSERT_EQ(c.write(t, 1, 3), 0) << c.what;  // the second "19", unreachable by name
    EXPECT_EQ(t.GetItemKind(1, 3), c.kind) << c.what;
    EXPECT_EQ(t.GetItemText(1, 3), c.text) << c.what;
    EXPECT_EQ(t.GetItemKind(1, 2), NorvaleKind::kEmpty) << c.what;
    EXPECT_EQ(table_.GetItemKind(1, 3), NorvaleKind::kEmpty) << c.what;  // copy on write
    // The other direction of sharing: here the copy is rewritten with 0 and the table it was made
    // from must keep its text. For the long text, the write may not release what the source still
    // uses.
    CDataTable copy(t);
    EXPECT_EQ(copy.SetItemAt(1, 3, 0), 0);
    EXPECT_EQ(t.GetItemText(1, 3), c.text) << c.what;
  }
}

TEST_F(TableTest, WritesByIndexOutOfRangeChangeNothing) {
  // A stored value gives the comparison something to lose, and the copy is made before the bad
  // writes so that they meet storage with two owners.
  table_.SetItemAt(0, 0, "kept");
  CDataTable copy(table_);
  const std::string before = table_.ToJson();
  const struct {
    // Rows and columns need their own range checks. With four columns, {0, 4} comes to 0 * 4 + 4 =
    // 4 as a flat offset, which is also the offset of row 1, column 0, so a check on the offset
    // alone would let it through.
    int row, col;
  } cases[] = {{-1, 0}, {2, 0}, {INT_MIN, 0}, {INT_MAX, 0}, {0, -1},
               {0, 4},  {1, 5}, {0, INT_MIN}, {0, INT_MAX}, {-1, -1}};
  for (const auto& c : cases) {
    for (CDataTable* t : {&table_, &copy}) {
      EXPECT_EQ(t->SetItemAt(c.row, c.col, "v"), -1) << c.row << "," << c.col;
      EXPECT_EQ(t->SetItemAt(c.row, c.col, std::string("v")), -1);
      EXPECT_EQ(t->SetItemAt(c.row, c.col, static_cast<const char*>(nullptr)), -1);
      EXPECT_EQ(t->SetItemAt(c.row, c.col, 1), -1);
      EXPECT_EQ(t->SetItemAt(c.row, c.col, 1.5), -1);
    }
  }
  EXPECT_EQ(table_.ToJson(), before);
  EXPECT_EQ(copy.ToJson(), before);
  // A table with no rows and no columns has no valid index, so even 0, 0 is refused.
  CDataTable empty;
  EXPECT_EQ(empty.SetItemAt(0, 0, 1), -1);
  EXPECT_EQ(empty.ToJson(), R"({"columns":[],"rows":[]})");
}

// A write by name and a write by the index FindColumn gives leave the same table.
TEST_F(TableTest, WritesByIndexMatchWritesByName) {
  // "19" covers a name held twice, where both ways must pick column 2. "zz" covers a missing name:
  // FindColumn gives -1, and both writes must then return -1 and change nothing.
  for (const char* name : {"a", "b", "19", "zz"}) {
    CDataTable by_name(table_);
    CDataTable by_index(table_);
    // One lookup serves both copies because neither the names nor the column count change after
    // the copies are made.
    const int col = table_.FindColumn(name);
    EXPECT_EQ(by_name.SetItemText(1, name, "t"), by_index.SetItemAt(1, col, "t"));
    EXPECT_EQ(by_name.SetItemText(0, name, 3), by_index.SetItemAt(0, col, 3));
    EXPECT_EQ(by_name.ToJson(), by_index.ToJson()) << name;
    EXPECT_EQ(by_name.SetItemText(0, name, 0.5), by_index.SetItemAt(0, col, 0.5));
    EXPECT_EQ(by_name.GetItemKind(0, col), by_index.GetItemKind(0, col)) << name;
    EXPECT_EQ(by_name.GetItemKind(1, col), by_index.GetItemKind(1, col)) << name;
    EXPECT_EQ(by_name.ToJson(), by_index.ToJson()) << name;
  }
}

// A bulk write equals its SetItemAt calls in order (a column given twice keeps the
// later value, and replaces a long text), and is refused whole when any column or the
// row is out of range, leaving the table and its copies as they were.
TEST_F(TableTest, BulkWritesMatchSingleWritesOrNothing) {
  table_.SetItemAt(0, 2, std::string(40, 'L'));
  // Column 0 comes twice, at positions 1 and 3. With the integers it gets -1 and then 12, so 12
  // stays; with the doubles it gets -2.25 and then 3.0. Column 2 of row 0 holds the long text that
  // 9 replaces.
  const int cols[] = {3, 0, 2, 0};
  const int ints[] = {7, -1, 9, 12};
  const double reals[] = {0.5, -2.25, 1e300, 3.0};
  CDataTable singles(table_);
  CDataTable bulk(table_);
  for (int i = 0; i < 4; ++i) singles.SetItemAt(1, cols[i], reals[i]);
  for (int i = 0; i < 4; ++i) singles.SetItemAt(0, cols[i], ints[i]);
  EXPECT_EQ(bulk.SetItemsAt(1, cols, reals, 4), 0);
  EXPECT_EQ(bulk.SetItemsAt(0, cols, ints, 4), 0);
  EXPECT_EQ(bulk.ToJson(), singles.ToJson());
  // The JSON comparison shows just that the two tables agree with each other. These two lines pin
  // down which kind was stored.
  EXPECT_EQ(bulk.GetItemKind(0, 0), NorvaleKind::kInteger);
  EXPECT_EQ(bulk.GetItemKind(1, 0), NorvaleKind::kDouble);
  EXPECT_EQ(table_.GetItemText(0, 2), std::string(40, 'L'));

  const std::string before = table_.ToJson();
  CDataTable copy(table_);
  // Columns 0 and 1 are good and 4 is not. A loop that checked each column just before writing it
  // would have changed two cells by the time it reached the bad one, so the columns must be
  // checked before the first write.
  const int bad_last[] = {0, 1, 4};
  const int bad_first[] = {-1, 0, 1};
  for (CDataTable* t : {&table_, &copy}) {
    EXPECT_EQ(t->SetItemsAt(0, bad_last, ints, 3), -1);
    EXPECT_EQ(t->SetItemsAt(0, bad_first, reals, 3), -1);
    EXPECT_EQ(t->SetItemsAt(2, cols, ints, 1), -1);
    EXPECT_EQ(t->SetItemsAt(-1, cols, reals, 1), -1);
    // A null array is refused when there is something to read from it. With a count of zero or
    // less there is nothing to do, so the calls below return 0, even with null columns.
    EXPECT_EQ(t->SetItemsAt(0, nullptr, ints, 1), -1);
    EXPECT_EQ(t->SetItemsAt(0, cols, static_cast<const double*>(nullptr), 1), -1);
    EXPECT_EQ(t->SetItemsAt(0, cols, ints, 0), 0);
    EXPECT_EQ(t->SetItemsAt(0, nullptr, reals, -3), 0);
  }
  EXPECT_EQ(table_.ToJson(), before);
  EXPECT_EQ(copy.ToJson(), before);
  EXPECT_EQ(CDataTable().SetItemsAt(0, cols, ints, 1), -1);
}

// The same value goes into a table cell and into a CUIData entry, and the three readings of both
// must agree. This keeps the conversion rules of the two classes in step: a change to one of them
// alone fails here.
TEST(TableCells, ReadLikeContainerValues) {
  // Texts at the edges of number parsing: signs, a leading space, a fraction, an exponent, words,
  // nothing at all, and twenty digits, which is more than 64 bits can hold.
  const std::vector<std::string> texts = {
      "1066", "-42", "+7", "abc", "", "2.5", "1e3", " 5", "99999999999999999999", "TRUE"};
  const std::vector<int> ints = {1066, -5, 0, INT_MAX, INT_MIN};
  // The fractions show how a double is cut to an integer on either side of zero, and 1e20 lies
  // outside the range of a 64-bit integer.
  const std::vector<double> doubles = {2.5, -2.7, 0.1, 1e20, 0.0, -0.5, 1.0 / 3};
  CDataTable t;
  t.SetColumnNumber(1);
  t.SetColumnProperty(0, "name", "c");
  t.InsertItem(-1);
  CUIData d;
  // Table and container are captured by reference, so a call compares whatever was written last.
  // Both must be written before it is called.
  auto check = [&](const std::string& what) {
    EXPECT_EQ(t.GetItemText(0, 0), d.GetDataString("k")) << what;
    EXPECT_EQ(t.GetItemLong(0, 0), d.GetDataLong("k")) << what;
    EXPECT_EQ(t.GetItemDouble(0, 0), d.GetDataDouble("k")) << what;
  };
  for (const std::string& v : texts) {
    t.SetItemText(0, "c", v);
    d.SetData("k", v);
    check(v);
  }
  for (int v : ints) {
    t.SetItemText(0, "c", v);
    d.SetData("k", v);
    check(std::to_string(v));
  }
  for (double v : doubles) {
    t.SetItemText(0, "c", v);
    d.SetData("k", v);
    check(std::to_string(v));
  }
  // The checks above compare two classes and would pass if both were wrong in the same way. This
  // one fixes the text itself, for 1.0 / 3, the last value the loop wrote.
  EXPECT_EQ(t.GetItemText(0, 0), "0.3333333333333333");
}

TEST_F(TableTest, PropertiesStayWithTheirColumns) {
  table_.SetColumnProperty(0, "width", "12");
  table_.SetColumnProperty(0, "width", "14");
  table_.SetColumnProperty(3, "unit", "lot");
  EXPECT_EQ(table_.GetColumnProperty(0, "width"), "14");
  EXPECT_EQ(table_.GetColumnProperty(0, "unit"), "");
  EXPECT_EQ(table_.GetColumnProperty(1, "name"), "b");
  // Growing keeps the properties of the columns already there, and the new columns start without a
  // name.
  table_.SetColumnNumber(6);
  EXPECT_EQ(table_.GetColumnProperty(0, "width"), "14");
  EXPECT_EQ(table_.GetColumnProperty(3, "unit"), "lot");
  EXPECT_EQ(table_.GetColumnProperty(5, "name"), "");
  table_.SetColumnNumber(3);  // the cut column's properties go with it
  // Going back to four columns makes a new column 3. It must not find the old unit or name again,
  // and "19" now belongs to column 2 alone.
  table_.SetColumnNumber(4);
  EXPECT_EQ(table_.GetColumnProperty(3, "unit"), "");
  EXPECT_EQ(table_.GetColumnProperty(3, "name"), "");
  EXPECT_EQ(table_.FindColumn("19"), 2);
}

TEST_F(TableTest, ColumnCountCutsAndPadsRows) {
  table_.SetItemText(0, "a", "a0");
  table_.SetItemText(1, "b", "b1");
  // By name this reaches column 2 of row 1, a cell that the cut to two columns removes.
  table_.SetItemText(1, "19", 19);
  table_.SetColumnNumber(2);
  EXPECT_EQ(table_.GetColumnNumber(), 2);
  EXPECT_EQ(table_.FindColumn("19"), -1);
  EXPECT_EQ(table_.SetItemText(0, "19", 1), -1);
  // The cut columns come back blank: cell 1, 2 is empty, not 19, while the cells in columns 0 and
  // 1 kept their texts through both changes.
  table_.SetColumnNumber(5);
  EXPECT_EQ(table_.GetItemText(0, 0), "a0");
  EXPECT_EQ(table_.GetItemText(1, 1), "b1");
  EXPECT_EQ(table_.GetItemKind(1, 2), NorvaleKind::kEmpty);
  EXPECT_EQ(table_.GetRowCount(), 2);
  // A negative count is taken as zero. The rows stay although they have no cells left, which is
  // why the JSON shows two empty arrays.
  table_.SetColumnNumber(-3);
  EXPECT_EQ(table_.GetColumnNumber(), 0);
  EXPECT_EQ(table_.GetRowCount(), 2);
  EXPECT_EQ(table_.ToJson(), R"({"columns":[],"rows":[[],[]]})");
}

TEST_F(TableTest, InsertItemPositions) {
  table_.SetItemText(0, "a", "first");
  table_.SetItemText(1, "a", "second");
  // Inserting at 0 moves "first" to row 1 and "second" to row 2. Inserting at 2 then pushes
  // "second" on to row 3. Position 100 is past the end of four rows, so that row is appended as
  // row 4.
  EXPECT_EQ(table_.InsertItem(0), 0);
  EXPECT_EQ(table_.GetItemText(1, 0), "first");
  EXPECT_EQ(table_.GetItemKind(0, 0), NorvaleKind::kEmpty);
  EXPECT_EQ(table_.InsertItem(2), 2);
  EXPECT_EQ(table_.GetItemText(3, 0), "second");
  EXPECT_EQ(table_.InsertItem(100), 4);
  // Of the negative positions -1 alone means append. Lower ones are refused and add no row, so the
  // count stays at five.
  EXPECT_EQ(table_.InsertItem(-2), -1);
  EXPECT_EQ(table_.InsertItem(INT_MIN), -1);
  EXPECT_EQ(table_.GetRowCount(), 5);
  CDataTable empty;
  EXPECT_EQ(empty.InsertItem(-1), 0);  // a table without columns still counts rows
  EXPECT_EQ(empty.InsertItem(-1), 1);
  EXPECT_EQ(empty.GetRowCount(), 2);
  EXPECT_EQ(empty.SetItemText(0, "a", 1), -1);
  table_.InsertTable(empty);  // rows without cells arrive as empty rows
  EXPECT_EQ(table_.GetRowCount(), 7);
  EXPECT_EQ(table_.GetItemKind(6, 0), NorvaleKind::kEmpty);
  empty.SetColumnNumber(2);  // and get cells once there are columns
  empty.SetColumnProperty(1, "name", "b");
  EXPECT_EQ(empty.SetItemText(1, "b", 5), 0);
  EXPECT_EQ(empty.ToJson(), R"({"columns":["","b"],"rows":[[null,null],[null,5]]})");
}

TEST_F(TableTest, InsertTableMatchesColumnsByPosition) {
  table_.SetItemText(0, "a", "a0");
  CDataTable wide;
  wide.SetColumnNumber(5);
  // These names differ from the fixture's, so a value can arrive in column 0 by its position and
  // not by its name.
  wide.SetColumnProperty(0, "name", "p");
  wide.SetColumnProperty(4, "name", "q");
  wide.InsertItem(-1);
  wide.SetItemText(0, "p", 1);
  wide.SetItemText(0, "q", 5);  // no column 4 here: dropped
  CDataTable narrow;
  narrow.SetColumnNumber(1);
  narrow.SetColumnProperty(0, "name", "p");
  narrow.InsertItem(-1);
  narrow.InsertItem(-1);
  narrow.SetItemText(1, "p", "n1");

  // Two rows of our own, one from the wide table and two from the narrow one make five; the empty
  // table adds none. Cells that the narrow rows lack are filled in as empty.
  table_.InsertTable(wide);
  table_.InsertTable(narrow);
  table_.InsertTable(CDataTable());
  EXPECT_EQ(table_.GetRowCount(), 5);
  EXPECT_EQ(table_.GetColumnProperty(0, "name"), "a");  // our columns stay
  EXPECT_EQ(table_.ToJson(), R"({"columns":["a","b","19","19"],"rows":[)"
                             R"(["a0",null,null,null],[null,null,null,null],)"
                             R"([1,null,null,null],[null,null,null,null],)"
                             R"(["n1",null,null,null]]})");
  EXPECT_EQ(wide.GetRowCount(), 1);

  // Source and target are the same table, so it grows while it is being read. The five rows it had
  // at the start must be appended once: row 5 repeats row 0 and row 9 repeats row 4.
  table_.InsertTable(table_);
  EXPECT_EQ(table_.GetRowCount(), 10);
  EXPECT_EQ(table_.GetItemText(5, 0), "a0");
  EXPECT_EQ(table_.GetItemText(9, 0), "n1");
}

TEST_F(TableTest, WritesToACopyLeaveTheOriginal) {
  table_.SetItemText(0, "a", "orig");
  CDataTable copy(table_);
  // A cell, a name, another property and the row count are changed in turn, because any of them
  // could be shared with the original. The checks below go through the same four.
  copy.SetItemText(0, "a", "copy");
  copy.SetColumnProperty(0, "name", "renamed");
  copy.SetColumnProperty(1, "unit", "x");
  copy.InsertItem(-1);
  EXPECT_EQ(table_.GetItemText(0, 0), "orig");
  EXPECT_EQ(table_.FindColumn("a"), 0);
  EXPECT_EQ(table_.FindColumn("renamed"), -1);
  EXPECT_EQ(table_.GetColumnProperty(1, "unit"), "");
  EXPECT_EQ(table_.GetRowCount(), 2);
  EXPECT_EQ(copy.FindColumn("renamed"), 0);
  EXPECT_EQ(copy.FindColumn("a"), -1);

  CDataTable assigned;
  assigned = copy;
  // The assigned table shares with the copy until this cut, and must keep its four columns after
  // it.
  copy.SetColumnNumber(1);
  EXPECT_EQ(assigned.GetColumnNumber(), 4);
  CDataTable moved(std::move(assigned));
  EXPECT_EQ(moved.GetItemText(0, 0), "copy");
  EXPECT_EQ(assigned.GetColumnNumber(), 0);  // moved-from: empty
  assigned = std::move(moved);
  // Two rows from the fixture and the one appended to the copy, carried through an assignment and
  // two moves.
  EXPECT_EQ(assigned.GetRowCount(), 3);
}

// A kept layout is shared without counting, by copies made and let go on several
// threads at once; a change of columns still lands in the changed table alone.
TEST_F(TableTest, KeptLayoutsBehaveAsAnyOther) {
  CDataTable().KeepLayout();  // no columns: nothing to keep
  // Keeping a layout twice is allowed, and must leave the table as usable as keeping it once.
  table_.KeepLayout();
  table_.KeepLayout();
  // Both threads copy the same table at once but write to their own copies, so the shared table is
  // just read. An ASSERT that fails in here leaves the lambda, not the test.
  auto copyAndDrop = [this] {
    for (int i = 0; i < 2000; ++i) {
      CDataTable copy(table_);
      copy.SetItemText(0, "a", i);
      ASSERT_EQ(copy.FindColumn("19"), 2);
    }
  };
  std::thread other(copyAndDrop);
  copyAndDrop();
  // The join has to come before the column changes below: they write to the table the other thread
  // is copying from.
  other.join();

  CDataTable copy(table_);
  copy.SetColumnProperty(0, "name", "renamed");
  table_.SetColumnProperty(1, "unit", "x");
  EXPECT_EQ(table_.FindColumn("a"), 0);
  EXPECT_EQ(table_.FindColumn("renamed"), -1);
  EXPECT_EQ(copy.FindColumn("renamed"), 0);
  EXPECT_EQ(copy.GetColumnProperty(1, "unit"), "");
  EXPECT_EQ(table_.GetColumnProperty(1, "unit"), "x");
  // A copy made after the change must see the new layout, not the one kept before it.
  CDataTable later(table_);
  EXPECT_EQ(later.GetColumnProperty(1, "unit"), "x");
  // The 4000 copies wrote their numbers to this very cell, so an empty text shows that none of
  // those writes reached the table.
  EXPECT_EQ(later.GetItemText(0, 0), "");
}

// Texts of 14 bytes and less sit in the cell, longer ones are shared between copies:
// both must survive copies, writes, cuts and appends (the sanitizers check releases).
TEST_F(TableTest, ShortAndLongTextsSurviveCopiesCutsAndAppends) {
  const std::string fits(14, 's');
  const std::string spills(15, 'l');
  const std::string long_text(1000, 'x');
  table_.SetItemText(0, "a", fits);
  table_.SetItemText(0, "b", spills);
  table_.SetItemText(1, "19", long_text);
  // The same text again, this time through the overload for char pointers.
  table_.SetItemText(1, "a", long_text.c_str());
  CDataTable copy(table_);
  // The copy gives up its share of a long text that the original still reads. The next line does
  // the same for the text of 15 bytes.
  copy.SetItemText(1, "19", "short");
  copy.SetItemText(0, "b", 1);
  EXPECT_EQ(table_.GetItemText(0, 0), fits);
  EXPECT_EQ(table_.GetItemText(0, 1), spills);
  EXPECT_EQ(table_.GetItemText(1, 2), long_text);
  EXPECT_EQ(copy.GetItemText(1, 0), long_text);
  EXPECT_EQ(copy.GetItemText(1, 2), "short");

  CDataTable plain;  // gets its long texts from another table only
  plain.SetColumnNumber(1);
  plain.SetColumnProperty(0, "name", "a");
  plain.InsertTable(copy);
  CDataTable plain_copy(plain);
  plain_copy.SetItemText(0, "a", "w");
  // Drops the table that brought the long text in from elsewhere. Its copy must hold a share of
  // its own, and the short write to row 0 just before must not have cost it the text in row 1.
  plain = CDataTable();
  EXPECT_EQ(plain_copy.GetItemText(1, 0), long_text);

  // Appending the table to itself makes four rows, so rows 2 and 3 repeat rows 0 and 1 and share
  // their long texts within one table.
  table_.InsertTable(table_);
  table_.SetColumnNumber(1);  // cuts the long text of column 2
  EXPECT_EQ(table_.GetItemText(3, 0), long_text);
  // The table goes into a container, which is deep copied and then cleared, and the table itself
  // is emptied. What is read back below therefore rests on the deep copy, not on the objects it
  // was made from.
  CUIData holder;
  holder.SetData("t", table_);
  CUIData deep;
  deep.DeepCopyFrom(holder);
  holder.Clear();
  table_ = CDataTable();
  CDataTable got;
  ASSERT_TRUE(deep.GetDataShared("t", got));
  EXPECT_EQ(got.GetItemText(1, 0), long_text);
  EXPECT_EQ(got.GetItemText(2, 0), fits);
  EXPECT_EQ(copy.GetItemText(1, 0), long_text);
}

// A width no vector can hold on a 32-bit build is refused by the table itself: nothing
// is thrown (on Windows an exception could not leave the library: the process would
// end) and the table stays as it was. On a 64-bit build such a width is real memory,
// asked for in earnest, and not tried here.
TEST(TableLimits, AWidthNoVectorCanHoldLeavesTheTableAsItWas) {
  if (sizeof(void*) > 4) GTEST_SKIP() << "64-bit: the width would be allocated";
  CDataTable table;
  table.SetColumnNumber(2);
  ASSERT_EQ(table.InsertItem(-1), 0);
  // A value in the last column, to show that the refused width touches the cells no more than the
  // column count.
  table.SetItemAt(0, 1, 7);
  EXPECT_NO_THROW(table.SetColumnNumber(INT_MAX));
  EXPECT_EQ(table.GetColumnNumber(), 2);
  EXPECT_EQ(table.GetItemLong(0, 1), 7);
  // The table must still be usable after the refusal, not merely readable.
  EXPECT_EQ(table.InsertItem(-1), 1);
}

// Random renames and resizes against a plain scan for the first matching name.
TEST(TableNames, LookupMatchesAScan) {
  // A fixed seed gives the same sequence in each run, so a failing step number can be reproduced.
  std::mt19937 rng(5);
  // Seven names for up to 39 columns make repeats common, and those are what the rule of the first
  // match is about.
  const std::vector<std::string> names = {"", "1", "19", "24", "x", "199112", "long name"};
  CDataTable t;
  CDataTable snapshot;
  std::vector<std::string> model, snapshot_model;
  for (int step = 0; step < 5000; ++step) {
    if (rng() % 10 == 0) {
      const int n = static_cast<int>(rng() % 40);
      t.SetColumnNumber(n);
      // New entries in the model are empty strings, which matches new columns that have no name
      // yet.
      model.resize(static_cast<std::size_t>(n));
    } else if (!model.empty()) {
      const std::size_t col = rng() % model.size();
      model[col] = names[rng() % names.size()];
      t.SetColumnProperty(static_cast<int>(col), "name", model[col]);
    }
    // The snapshot is taken halfway, so about as many renames and resizes follow it as came
    // before. It must keep the names of this moment through them.
    if (step == 2500) {
      snapshot = t;
      snapshot_model = model;
    }
    // Names are looked up after every step, also those the step did not touch, so a stale index
    // shows at the step that caused it.
    for (const std::string& name : names) {
      int expected = -1;
      // For the empty name the scan is skipped and -1 stays expected, even when the model has
      // columns without a name.
      for (std::size_t c = 0; c < model.size() && !name.empty(); ++c) {
        if (model[c] == name) {
          expected = static_cast<int>(c);
          break;
        }
      }
      ASSERT_EQ(t.FindColumn(name), expected) << "step " << step << " name " << name;
    }
  }
  for (std::size_t c = 0; c < snapshot_model.size(); ++c) {
    EXPECT_EQ(snapshot.GetColumnProperty(static_cast<int>(c), "name"), snapshot_model[c]);
  }
}

// Random edits against a plain model of names and cell texts, with copies taken on
// the way and checked at the end: row and column moves, cuts, appends, short and long
// texts, all through shared storage.
TEST(TableModel, RandomEditsMatchAModel) {
  // The model holds cells as texts. An empty cell is "", and an integer 7 is "7", so it checks
  // what a cell reads as and not its kind.
  struct Model {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
  };
  auto check = [](const CDataTable& t, const Model& m, int step) {
    ASSERT_EQ(t.GetColumnNumber(), static_cast<int>(m.names.size())) << step;
    ASSERT_EQ(t.GetRowCount(), static_cast<int>(m.rows.size())) << step;
    for (std::size_t r = 0; r < m.rows.size(); ++r) {
      for (std::size_t c = 0; c < m.names.size(); ++c) {
        ASSERT_EQ(t.GetItemText(static_cast<int>(r), static_cast<int>(c)), m.rows[r][c])
            << "step " << step << " cell " << r << "," << c;
      }
    }
  };
  std::mt19937 rng(11);
  const std::vector<std::string> names = {"a", "b", "19", "c"};
  const std::vector<std::string> texts = {"x", std::string(14, 'y'), std::string(40, 'z'), "7"};
  CDataTable t;
  Model m;
  std::vector<std::pair<CDataTable, Model>> kept;
  for (int step = 0; step < 3000; ++step) {
    // An operation whose condition fails falls through to a later branch. For example 1 with no
    // columns, or 3 with nothing kept yet, becomes a cell write if there are rows. 9 changes
    // nothing.
    const auto op = rng() % 10;
    if (op == 0) {
      const std::size_t n = rng() % 6;
      t.SetColumnNumber(static_cast<int>(n));
      m.names.resize(n);
      for (auto& row : m.rows) row.resize(n);
    } else if (op == 1 && !m.names.empty()) {
      const std::size_t c = rng() % m.names.size();
      m.names[c] = names[rng() % names.size()];
      t.SetColumnProperty(static_cast<int>(c), "name", m.names[c]);
    } else if (op == 2 && m.rows.size() < 40) {
      // The position runs from -1 to the row count. With three rows, rng() % 5 gives 0 to 4, and
      // so -1 to 3: append, before one of the rows, or at the end.
      const int pos = static_cast<int>(rng() % (m.rows.size() + 2)) - 1;
      const int row = t.InsertItem(pos);
      const std::size_t at = pos < 0 ? m.rows.size() : static_cast<std::size_t>(pos);
      m.rows.insert(m.rows.begin() + static_cast<std::ptrdiff_t>(std::min(at, m.rows.size())),
                    std::vector<std::string>(m.names.size()));
      // The model has already grown here, so its last index is size() - 1. With three rows before,
      // position -1 gives at = 3, and the new row must be 3.
      ASSERT_EQ(row, static_cast<int>(std::min(at, m.rows.size() - 1)));
    } else if (op == 3 && !kept.empty() && m.rows.size() < 20) {
      const auto& source = kept[rng() % kept.size()];
      t.InsertTable(source.first);
      for (const auto& row : source.second.rows) {
        std::vector<std::string> added(m.names.size());
        // Cells are matched by position up to the narrower width. What the source has beyond it is
        // dropped, and what it lacks stays empty.
        for (std::size_t c = 0; c < added.size() && c < row.size(); ++c) added[c] = row[c];
        m.rows.push_back(added);
      }
    } else if (op <= 6 && !m.rows.empty()) {
      const std::size_t r = rng() % m.rows.size();
      const std::string& name = names[rng() % names.size()];
      const std::string& text = texts[rng() % texts.size()];
      // The model finds its column with a plain scan for the first match, so the result does not
      // depend on the lookup under test.
      int col = -1;
      for (std::size_t c = 0; c < m.names.size(); ++c) {
        if (m.names[c] == name) {
          col = static_cast<int>(c);
          break;
        }
      }
      // "7" is written as an integer so that number cells mix with text cells; it reads back as
      // the same text.
      const int result = text == "7" ? t.SetItemText(static_cast<int>(r), name, 7)
                                     : t.SetItemText(static_cast<int>(r), name, text);
      ASSERT_EQ(result, col < 0 ? -1 : 0) << step;
      if (col >= 0) m.rows[r][static_cast<std::size_t>(col)] = text;
    } else if (op == 7 && m.rows.size() < 20) {
      t.InsertTable(t);
      // The model needs a copy first, since a vector may not insert a range of its own elements
      // into itself. The table has to cope with that case on its own.
      const auto copy = m.rows;
      m.rows.insert(m.rows.end(), copy.begin(), copy.end());
    } else if (op == 8 && kept.size() < 30) {
      // Table and model are stored together. The table shares its storage with the one still being
      // edited, so a later edit that leaks shows in the last check.
      kept.emplace_back(t, m);
    }
    check(t, m, step);
  }
  // The step -1 in a failure message tells a kept copy from the table being edited.
  for (const auto& k : kept) check(k.first, k.second, -1);
}

TEST(TableJson, CellsAndNamesRender) {
  CDataTable t;
  EXPECT_EQ(t.ToJson(), R"({"columns":[],"rows":[]})");
  t.SetColumnNumber(4);
  t.SetColumnProperty(0, "name", "a\"b");
  t.SetColumnProperty(1, "name", "\xff");
  t.InsertItem(-1);
  t.SetItemText(0, "a\"b", "\n");
  t.SetItemText(0, "\xff", -3);
  t.SetColumnProperty(2, "name", "d");
  // JSON has no number for infinity, so the cell is rendered as null, just like the unwritten cell
  // next to it.
  t.SetItemText(0, "d", std::numeric_limits<double>::infinity());
  EXPECT_EQ(t.ToJson(), R"({"columns":["a\"b","\u00ff","d",""],"rows":[["\n",-3,null,null]]})");
  CJsonObject parsed;
  // The text compared above is fixed by hand; parsing it shows that the library's own reader
  // accepts these escapes and nulls.
  EXPECT_TRUE(parsed.Parse(t.ToJson()));
}

}  // namespace
