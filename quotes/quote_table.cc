#include "quotes/quote_table.h"

#include "plugin/zididirera.h"
#include "vendor/tds_records.h"

namespace quotes {

// The shared names and layout below are never destroyed: a vendor callback may still
// be running while the library's static destructors run, before the instance closes
// its doors.
const FieldNames& Fields() {
  static const FieldNames& names = *new FieldNames([] {
    FieldNames n;
    for (int level = 0; level < 10; ++level) {
      n.side1Prices[level] = kSide1PriceIds[level];
      n.side1Volumes[level] = kSide1VolumeIds[level];
      n.side2Prices[level] = kSide2PriceIds[level];
      n.side2Volumes[level] = kSide2VolumeIds[level];
    }
    n.code = "4";
    n.text55 = "55";
    n.market = "3";
    n.int1 = "1";
    n.double10 = "10";
    n.double6 = "6";
    n.double7 = "7";
    n.double8 = "8";
    n.double9 = "9";
    n.double69 = "69";
    n.double70 = "70";
    return n;
  }());
  return names;
}

const CDataTable& EmptyQuoteTable() {
  static const CDataTable& table = *new CDataTable([] {
    CDataTable t;
    t.SetColumnNumber(kColumnCount);
    for (int column = 0; column < kColumnCount; ++column) {
      t.SetColumnProperty(column, "name", kColumnIds[column]);
    }
    return t;
  }());
  return table;
}

const FieldColumns& Columns() {
  static const FieldColumns& columns = *new FieldColumns([] {
    const FieldNames& n = Fields();
    const CDataTable& layout = EmptyQuoteTable();
    auto at = [&layout](const std::string& name) {
      return FieldColumn{name, layout.FindColumn(name)};
    };
    FieldColumns c;
    for (int level = 0; level < 10; ++level) {
      c.side1Prices[level] = at(n.side1Prices[level]);
      c.side1Volumes[level] = at(n.side1Volumes[level]);
      c.side2Prices[level] = at(n.side2Prices[level]);
      c.side2Volumes[level] = at(n.side2Volumes[level]);
    }
    c.code = at(n.code);
    c.text55 = at(n.text55);
    c.market = at(n.market);
    c.int1 = at(n.int1);
    c.double10 = at(n.double10);
    c.double6 = at(n.double6);
    c.double7 = at(n.double7);
    c.double8 = at(n.double8);
    c.double9 = at(n.double9);
    c.double69 = at(n.double69);
    c.double70 = at(n.double70);
    return c;
  }());
  return columns;
}

namespace {

constexpr int kDepthCells = 2 * tds::kDepthLevels;

// Columns of the depth cells in the order WriteDepth gathers them: side 1, then side 2.
struct DepthColumns {
  int prices[kDepthCells];
  int volumes[kDepthCells];
};

const DepthColumns& DepthColumnsOfLayout() {
  static const DepthColumns& columns = *new DepthColumns([] {
    const FieldColumns& c = Columns();
    DepthColumns d;
    for (int k = 0; k < tds::kDepthLevels; ++k) {
      d.prices[k] = c.side1Prices[k].column;
      d.prices[tds::kDepthLevels + k] = c.side2Prices[k].column;
      d.volumes[k] = c.side1Volumes[k].column;
      d.volumes[tds::kDepthLevels + k] = c.side2Volumes[k].column;
    }
    return d;
  }());
  return columns;
}

}  // namespace

// A table of the quote layout takes the 40 cells in two calls; any other by name.
void WriteDepth(CDataTable& table, int row, const unsigned char* record, DepthOffsets at) {
  double prices[kDepthCells];
  int volumes[kDepthCells];
  for (int k = 0; k < tds::kDepthLevels; ++k) {
    const std::size_t price = static_cast<std::size_t>(k) * sizeof(double);
    const std::size_t volume = static_cast<std::size_t>(k) * sizeof(int32_t);
    prices[k] = tds::ReadDouble(record, at.side1Prices + price);
    prices[tds::kDepthLevels + k] = tds::ReadDouble(record, at.side2Prices + price);
    volumes[k] = tds::ReadInt32(record, at.side1Volumes + volume);
    volumes[tds::kDepthLevels + k] = tds::ReadInt32(record, at.side2Volumes + volume);
  }
  if (table.GetColumnNumber() == kColumnCount) {
    const DepthColumns& d = DepthColumnsOfLayout();
    table.SetItemsAt(row, d.prices, prices, kDepthCells);
    table.SetItemsAt(row, d.volumes, volumes, kDepthCells);
    return;
  }
  const FieldColumns& c = Columns();
  for (int k = 0; k < tds::kDepthLevels; ++k) {
    table.SetItemText(row, c.side1Prices[k].name, prices[k]);
    table.SetItemText(row, c.side2Prices[k].name, prices[tds::kDepthLevels + k]);
    table.SetItemText(row, c.side1Volumes[k].name, volumes[k]);
    table.SetItemText(row, c.side2Volumes[k].name, volumes[tds::kDepthLevels + k]);
  }
}

}  // namespace quotes

// Sharing the one layout keeps 60 columns' worth of names and lookup out of every row.
void CZiDidiRera::InitQuoteTable(CDataTable& table) { table = quotes::EmptyQuoteTable(); }
