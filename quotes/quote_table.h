// The quote table layout: 60 columns named by the vendor's field ids, the field ids of
// the ten depth levels of each side, and the writing of a row's cells by field.
#ifndef ZIDIDIRERA_QUOTES_QUOTE_TABLE_H_
#define ZIDIDIRERA_QUOTES_QUOTE_TABLE_H_

#include <cstddef>
#include <string>

#include "norvale/norvale_base.h"

namespace quotes {

inline constexpr int kColumnCount = 60;

// Field id of each column, in column order.
inline constexpr const char* kColumnIds[kColumnCount] = {
    "4",  "55",     "3",   "120", "116", "112", "108", "104", "156", "152", "34",  "32",
    "30", "10",     "118", "114", "110", "106", "102", "154", "150", "28",  "26",  "24",
    "69", "70",     "6",   "7",   "121", "117", "113", "109", "105", "157", "153", "35",
    "33", "31",     "25",  "27",  "29",  "151", "155", "103", "107", "111", "115", "119",
    "93", "199112", "13",  "19",  "1",   "49",  "14",  "8",   "9",   "19",  "80",  "127",
};

// Price field ids of levels 1 to 10; each volume's id is its price's id plus one.
inline constexpr const char* kSide1PriceIds[10] = {"24",  "26",  "28",  "150", "154",
                                                   "102", "106", "110", "114", "118"};
inline constexpr const char* kSide1VolumeIds[10] = {"25",  "27",  "29",  "151", "155",
                                                    "103", "107", "111", "115", "119"};
inline constexpr const char* kSide2PriceIds[10] = {"30",  "32",  "34",  "152", "156",
                                                   "104", "108", "112", "116", "120"};
inline constexpr const char* kSide2VolumeIds[10] = {"31",  "33",  "35",  "153", "157",
                                                    "105", "109", "113", "117", "121"};

// A field id with its column in the quote layout: the first column of that id, where a
// write by name lands.
struct FieldColumn {
  std::string name;
  int column = -1;
};

// Every field the plug-in writes, with its column. Built once from EmptyQuoteTable and
// never destroyed: a vendor callback may still be running while the library's static
// destructors run, before the instance closes its doors.
struct FieldColumns {
  FieldColumn side1Prices[10], side1Volumes[10], side2Prices[10], side2Volumes[10];
  FieldColumn code, text55, market, int1, double10;
  FieldColumn double6, double7, double8, double9, double69, double70;
};
const FieldColumns& Columns();

// A table fresh from InitQuoteTable: the 60 named columns and no rows. Built once;
// every copy shares its column layout, so a quote table costs its cells only.
const CDataTable& EmptyQuoteTable();

// Writes the cells of one row by field, with the kind of the value given, as
// SetItemText does. A table of the quote layout (60 columns) is written by column
// index, with no name looked up; a table of any other shape by name. Refers to the
// table: use it on the table's thread while the table lives.
class CQuoteRowWriter {
 public:
  CQuoteRowWriter(CDataTable& table, int row)
      : m_table(table), m_row(row), m_byColumn(table.GetColumnNumber() == kColumnCount) {}

  template <typename Value>
  void Set(const FieldColumn& field, const Value& value) const {
    if (m_byColumn) {
      m_table.SetItemAt(m_row, field.column, value);
    } else {
      m_table.SetItemText(m_row, field.name, value);
    }
  }

 private:
  CDataTable& m_table;
  const int m_row;
  const bool m_byColumn;
};

// Where a record keeps its ten levels of each side.
struct DepthOffsets {
  std::size_t side1Prices, side1Volumes, side2Prices, side2Volumes;
};

// Writes the 20 prices (double setter) and 20 volumes (integer setter) of a record into
// one row, element k of each array to level k + 1.
void WriteDepth(CDataTable& table, int row, const unsigned char* record, DepthOffsets at);

}  // namespace quotes

#endif  // ZIDIDIRERA_QUOTES_QUOTE_TABLE_H_
