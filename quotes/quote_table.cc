/*
 * Builds the fixed quote layout once and writes a record's depth levels into one row of a table.
 * The empty table comes first, the field columns are looked up in it, and the depth column lists
 * are drawn from those, each built on first use by the step that needs it. WriteDepth gathers the
 * values into local arrays, then stores them by column index or, for a table of another width, by
 * field name.
 */
#include "quotes/quote_table.h"

#include "platform/static_object.h"
#include "vendor/tds_records.h"

namespace quotes {

const CDataTable& EmptyQuoteTable() {
  static platform::StaticObject<const CDataTable> table([] {
    CDataTable t;
    t.SetColumnNumber(kColumnCount);
    for (int column = 0; column < kColumnCount; ++column) {
      t.SetColumnProperty(column, "name", kColumnIds[column]);
    }
    t.KeepLayout();  // shared by every cached row and every response's copy
    return t;
  }());
  return *table;
}

const FieldColumns& Columns() {
  static platform::StaticObject<const FieldColumns> columns([] {
    const CDataTable& layout = EmptyQuoteTable();
    // Resolves the id to its first column: "19" stands at columns 51 and 57, and a lookup gives
    // 51.
    auto at = [&layout](const char* id) { return FieldColumn{id, layout.FindColumn(id)}; };
    FieldColumns c;
    for (int level = 0; level < 10; ++level) {
      c.side1Prices[level] = at(kSide1PriceIds[level]);
      c.side1Volumes[level] = at(kSide1VolumeIds[level]);
      c.side2Prices[level] = at(kSide2PriceIds[level]);
      c.side2Volumes[level] = at(kSide2VolumeIds[level]);
    }
    c.code = at("4");
    c.text55 = at("55");
    c.market = at("3");
    c.int1 = at("1");
    c.double10 = at("10");
    c.double6 = at("6");
    c.double7 = at("7");
    c.double8 = at("8");
    c.double9 = at("9");
    c.double69 = at("69");
    c.double70 = at("70");
    return c;
  }());
  return *columns;
}

namespace {

constexpr int kDepthCells = 2 * tds::kDepthLevels;

// Columns of the depth cells in the order WriteDepth gathers them: side 1, then side 2.
struct DepthColumns {
  // Slot k must mean the same level here as in WriteDepth's value arrays. Slot 0 of prices is
  // column 23 (id "24") and slot 10 is column 12 (id "30").
  int prices[kDepthCells];
  int volumes[kDepthCells];
};

const DepthColumns& DepthColumnsOfLayout() {
  static platform::StaticObject<const DepthColumns> columns([] {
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
  return *columns;
}

}  // namespace

// A table of the quote layout takes the 40 cells in two calls; any other by name.
void WriteDepth(CDataTable& table, int row, const unsigned char* record, DepthOffsets at) {
  double prices[kDepthCells];
  int volumes[kDepthCells];
  for (int k = 0; k < tds::kDepthLevels; ++k) {
    // Offsets are in bytes: for k = 3 the price lies 24 bytes into its array and the volume 12,
    // and side 2 lands in slot 13.
    const std::size_t price = static_cast<std::size_t>(k) * sizeof(double);
    const std::size_t volume = static_cast<std::size_t>(k) * sizeof(int32_t);
    prices[k] = tds::ReadDouble(record, at.side1Prices + price);
    prices[tds::kDepthLevels + k] = tds::ReadDouble(record, at.side2Prices + price);
    volumes[k] = tds::ReadInt32(record, at.side1Volumes + volume);
    volumes[tds::kDepthLevels + k] = tds::ReadInt32(record, at.side2Volumes + volume);
  }
  // Only the column count is compared, so a table of 60 columns must keep this layout's column
  // order, or values land under other fields.
  if (table.GetColumnNumber() == kColumnCount) {
    const DepthColumns& d = DepthColumnsOfLayout();
    table.SetItemsAt(row, d.prices, prices, kDepthCells);
    table.SetItemsAt(row, d.volumes, volumes, kDepthCells);
    return;
  }
  const FieldColumns& c = Columns();
  const CQuoteRowWriter cells(table, row);
  for (int k = 0; k < tds::kDepthLevels; ++k) {
    cells.Set(c.side1Prices[k], prices[k]);
    cells.Set(c.side2Prices[k], prices[tds::kDepthLevels + k]);
    cells.Set(c.side1Volumes[k], volumes[k]);
    cells.Set(c.side2Volumes[k], volumes[tds::kDepthLevels + k]);
  }
}

}  // namespace quotes
