// Assertions on quote table rows against the records they were built from.
#ifndef ZIDIDIRERA_TESTS_QUOTES_ROW_CHECKS_H_
#define ZIDIDIRERA_TESTS_QUOTES_ROW_CHECKS_H_

#include <gtest/gtest.h>

#include "norvale/norvale_base.h"
#include "quotes/quote_table.h"
#include "tests/support/records.h"

namespace testsupport {

// Compares quote table rows with the values their vendor records were built from. Double, Integer
// and Text find a cell by column id, check its kind and return its value, so the right number
// stored as the wrong kind still fails. The checks for snapshot rows and for pushed rows are built
// on these and share the depth and empty-column checks.
inline double Double(const CDataTable& t, int row, const char* id) {
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(t.GetItemKind(row, t.FindColumn(id)), NorvaleKind::kDouble) << id;
  return t.GetItemDouble(row, t.FindColumn(id));
}

inline long Integer(const CDataTable& t, int row, const char* id) {
  EXPECT_EQ(t.GetItemKind(row, t.FindColumn(id)), NorvaleKind::kInteger) << id;
  return t.GetItemLong(row, t.FindColumn(id));
}

inline std::string Text(const CDataTable& t, int row, const char* id) {
  EXPECT_EQ(t.GetItemKind(row, t.FindColumn(id)), NorvaleKind::kText) << id;
  return t.GetItemText(row, t.FindColumn(id));
}

// The nine columns nothing writes.
inline void ExpectNeverWrittenEmpty(const CDataTable& t, int row) {
  // Goes by position, not by id, since "19" names both column 51 and column 57.
  for (int column : {48, 49, 50, 51, 53, 54, 57, 58, 59}) {
    EXPECT_EQ(t.GetItemKind(row, column), NorvaleKind::kEmpty) << "column " << column;
  }
}

// A template because snapshot and push values are separate types that have the same four depth
// arrays.
template <typename Values>
void ExpectDepth(const CDataTable& t, int row, const Values& v) {
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(Double(t, row, quotes::kSide1PriceIds[k]), v.side1Prices[k]) << k;
    EXPECT_EQ(Integer(t, row, quotes::kSide1VolumeIds[k]), v.side1Volumes[k]) << k;
    EXPECT_EQ(Double(t, row, quotes::kSide2PriceIds[k]), v.side2Prices[k]) << k;
    EXPECT_EQ(Integer(t, row, quotes::kSide2VolumeIds[k]), v.side2Volumes[k]) << k;
  }
}

// A row as a snapshot writes it: 51 cells, texts, doubles and integers in their ids.
inline void ExpectSnapshotRow(const CDataTable& t, int row, const SnapshotValues& v,
                              const std::string& marketNumber) {
  // The checks below cover the whole row: 3 texts, 1 integer, 7 doubles and 10 levels of 4 depth
  // cells make 51 written cells, and the 9 empty ones bring it to 60.
  ASSERT_EQ(t.GetColumnNumber(), 60);
  EXPECT_EQ(Text(t, row, "4"), v.code);
  EXPECT_EQ(Text(t, row, "55"), v.text55);
  EXPECT_EQ(Text(t, row, "3"), marketNumber);
  EXPECT_EQ(Integer(t, row, "1"), v.int1);
  EXPECT_EQ(Double(t, row, "6"), v.d6);
  EXPECT_EQ(Double(t, row, "7"), v.d7);
  EXPECT_EQ(Double(t, row, "8"), v.d8);
  EXPECT_EQ(Double(t, row, "9"), v.d9);
  EXPECT_EQ(Double(t, row, "10"), v.d10);
  EXPECT_EQ(Double(t, row, "69"), v.d69);
  EXPECT_EQ(Double(t, row, "70"), v.d70);
  ExpectDepth(t, row, v);
  ExpectNeverWrittenEmpty(t, row);
}

// A cached row after a push: the snapshot's texts and snapshot-only values, the
// pushed "1", "10" and depth.
inline void ExpectPushedRow(const CDataTable& t, const SnapshotValues& snapshot,
                            const PushValues& pushed, const std::string& marketNumber) {
  // A cached table holds a single instrument, so every check below reads row 0.
  ASSERT_EQ(t.GetRowCount(), 1);
  EXPECT_EQ(Text(t, 0, "4"), snapshot.code);
  EXPECT_EQ(Text(t, 0, "55"), snapshot.text55);
  EXPECT_EQ(Text(t, 0, "3"), marketNumber);
  EXPECT_EQ(Double(t, 0, "6"), snapshot.d6);
  EXPECT_EQ(Double(t, 0, "9"), snapshot.d9);
  EXPECT_EQ(Double(t, 0, "69"), snapshot.d69);
  EXPECT_EQ(Double(t, 0, "70"), snapshot.d70);
  // From here on the values come from the push; a cell still holding its snapshot value means the
  // push did not reach it.
  EXPECT_EQ(Integer(t, 0, "1"), pushed.int1);
  EXPECT_EQ(Double(t, 0, "10"), pushed.d10);
  ExpectDepth(t, 0, pushed);
  ExpectNeverWrittenEmpty(t, 0);
}

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_QUOTES_ROW_CHECKS_H_
