/*
 * Decides whether a response has the shape the soak's host expects, and reads quotes from table
 * rows and vendor records into one comparable form. CheckResponse tests the envelope with
 * CheckCommon, then chooses the snapshot or push check by DATATYPE; both use CheckTable, which
 * holds the table against kColumns. Checking stops at the first mismatch, whose text Fail stores
 * while returning false. QuoteOfRow and QuoteOfPushRecord fill the same level order, which is what
 * lets operator== compare a delivered quote with the record it came from.
 */
#include "tests/soak/quote_shape.h"

#include <cstring>
#include <set>
#include <vector>

#include "vendor/tds_records.h"
#include "zididirera/plugin_api.h"

namespace soak {
namespace {

// T text, D double, I integer, N never written.
struct Column {
  // Compared with the "name" property of the table's column at the same position.
  const char* id;
  char kind;
};

// The position in this array is the column index that the kColumn constants and the two arrays
// below use, so an entry cannot move alone. An id is no unique key: "19" stands at 51 and at 57.
constexpr Column kColumns[kQuoteColumns] = {
    {"4", 'T'},   {"55", 'T'},     {"3", 'T'},   {"120", 'D'}, {"116", 'D'}, {"112", 'D'},
    {"108", 'D'}, {"104", 'D'},    {"156", 'D'}, {"152", 'D'}, {"34", 'D'},  {"32", 'D'},
    {"30", 'D'},  {"10", 'D'},     {"118", 'D'}, {"114", 'D'}, {"110", 'D'}, {"106", 'D'},
    {"102", 'D'}, {"154", 'D'},    {"150", 'D'}, {"28", 'D'},  {"26", 'D'},  {"24", 'D'},
    {"69", 'D'},  {"70", 'D'},     {"6", 'D'},   {"7", 'D'},   {"121", 'I'}, {"117", 'I'},
    {"113", 'I'}, {"109", 'I'},    {"105", 'I'}, {"157", 'I'}, {"153", 'I'}, {"35", 'I'},
    {"33", 'I'},  {"31", 'I'},     {"25", 'I'},  {"27", 'I'},  {"29", 'I'},  {"151", 'I'},
    {"155", 'I'}, {"103", 'I'},    {"107", 'I'}, {"111", 'I'}, {"115", 'I'}, {"119", 'I'},
    {"93", 'N'},  {"199112", 'N'}, {"13", 'N'},  {"19", 'N'},  {"1", 'I'},   {"49", 'N'},
    {"14", 'N'},  {"8", 'D'},      {"9", 'D'},   {"19", 'N'},  {"80", 'N'},  {"127", 'N'},
};

// Columns of the price levels 1 to 10, side 1 then side 2; a volume is the next id,
// whose column is looked up once.
constexpr int kPriceColumns[kDepthValues] = {23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             12, 11, 10, 9,  8,  7,  6,  5,  4,  3};
// Entry i belongs to the same side and level as entry i of kPriceColumns. Side 1 level 1 is price
// column 23 ("24") with volume column 38 ("25"); side 2 level 1, entry 10, is column 12 ("30")
// with column 37 ("31").
constexpr int kVolumeColumns[kDepthValues] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                              37, 36, 35, 34, 33, 32, 31, 30, 29, 28};

// Never destroyed: the plug-in's response thread may still deliver while the process
// runs its exit handlers.
const std::set<std::string>& EnvelopeKeys() {
  // Being listed only permits a key; CheckCommon and the two checks after it decide which keys
  // must be present and what they hold.
  static const std::set<std::string>* const keys = new std::set<std::string>{
      "DATATYPE", "REQTYPE", "IsLast",    "UUID",      "RawData",     "FundToken",
      "To",       "Topic",   "SrcServer", "TraceID",   "thread_name", "JsonData",
      "Table",    "Request", "MapData",   "TableIndex"};
  return *keys;
}

// `why` may be null when the caller wants only the verdict. The constant false lets a check end in
// `condition || Fail(...)`.
bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

NorvaleKind KindOf(char kind) {
  switch (kind) {
    case 'T':
      return NorvaleKind::kText;
    case 'D':
      return NorvaleKind::kDouble;
    case 'I':
      return NorvaleKind::kInteger;
    // 'N' lands here, so a cell that is never written must be empty, and a value found in it is a
    // fault.
    default:
      return NorvaleKind::kEmpty;
  }
}

bool CheckTable(const CDataTable& table, bool oneRow, std::string* why) {
  // The count comes first because the loops below go through all 60 columns by index.
  if (table.GetColumnNumber() != kQuoteColumns) {
    return Fail(why, "table has " + std::to_string(table.GetColumnNumber()) + " columns");
  }
  for (int col = 0; col < kQuoteColumns; ++col) {
    if (table.GetColumnProperty(col, "name") != kColumns[col].id) {
      return Fail(why, "column " + std::to_string(col) + " is named " +
                           table.GetColumnProperty(col, "name"));
    }
  }
  const int rows = table.GetRowCount();
  // An empty table is refused for both kinds of response, so row 0 exists once this check has
  // passed.
  if (rows < 1 || (oneRow && rows != 1)) {
    return Fail(why, "table has " + std::to_string(rows) + " rows");
  }
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < kQuoteColumns; ++col) {
      if (table.GetItemKind(row, col) != KindOf(kColumns[col].kind)) {
        return Fail(
            why, "cell " + std::to_string(row) + "," + kColumns[col].id + " holds the wrong kind");
      }
    }
  }
  return true;
}

bool HasKind(const CUIData& r, const char* key, NorvaleKind kind) { return r.GetKind(key) == kind; }

bool CheckCommon(const CUIData& r, std::string* why) {
  for (const std::string& key : r.GetKeys()) {
    if (EnvelopeKeys().count(key) == 0) return Fail(why, "key outside the envelope: " + key);
  }
  if (!HasKind(r, "DATATYPE", NorvaleKind::kInteger) ||
      !HasKind(r, "REQTYPE", NorvaleKind::kInteger)) {
    return Fail(why, "DATATYPE or REQTYPE is no integer");
  }
  if (!HasKind(r, "IsLast", NorvaleKind::kBool) || !r.GetDataBool("IsLast")) {
    return Fail(why, "IsLast is not true");
  }
  if (r.GetDataString("SrcServer") != "ZiDidirera" ||
      r.GetDataString("thread_name") != "frametunnel_thread_respnse") {
    return Fail(why, "SrcServer or thread_name differs");
  }
  // Only the kind is tested here, so an empty UUID or To passes; CheckPushedQuote goes further and
  // requires an empty UUID.
  for (const char* key : {"UUID", "To", "SrcServer", "thread_name"}) {
    if (!HasKind(r, key, NorvaleKind::kText)) return Fail(why, std::string(key) + " is no text");
  }
  if (!HasKind(r, "MapData", NorvaleKind::kData) || !HasKind(r, "TableIndex", NorvaleKind::kData)) {
    return Fail(why, "MapData or TableIndex is missing");
  }
  // The envelope set permits JsonData, so its presence is refused here with a message of its own.
  if (r.HasKey("JsonData")) return Fail(why, "JsonData is set");
  return HasKind(r, "Table", NorvaleKind::kTable) || Fail(why, "no Table");
}

bool CheckSnapshotAnswer(const CUIData& r, const CDataTable& table, std::string* why) {
  if (r.GetDataLong("REQTYPE") != zididirera::kReqTickSnapshot)
    return Fail(why, "snapshot answer without REQTYPE 1066");
  if (!HasKind(r, "Request", NorvaleKind::kData))
    return Fail(why, "snapshot answer without Request");
  if (!r.GetDataString("Topic").empty()) return Fail(why, "snapshot answer with a Topic");
  // An answer may carry several rows, one or more, hence no limit to a single row.
  return CheckTable(table, false, why);
}

bool CheckPushedQuote(const CUIData& r, const CDataTable& table, std::string* why) {
  if (r.GetDataLong("REQTYPE") != 1) return Fail(why, "pushed quote without REQTYPE 1");
  if (r.HasKey("Request")) return Fail(why, "pushed quote with a Request");
  if (!r.GetDataString("UUID").empty()) return Fail(why, "pushed quote with a UUID");
  // Must come before the Topic comparison, which reads the code and market from row 0.
  if (!CheckTable(table, true, why)) return false;
  const std::string topic = r.GetDataString("Topic");
  // The Topic must agree with the row it travels with: code "600000" and market "17" require
  // "600000:17".
  const std::string expected =
      table.GetItemText(0, kColumnCode) + ":" + table.GetItemText(0, kColumnMarket);
  return topic == expected || Fail(why, "Topic " + topic + " for the row of " + expected);
}

}  // namespace

bool operator==(const Quote& a, const Quote& b) {
  // Doubles are compared exactly, with no tolerance, so a price altered even by rounding on its
  // way makes the quotes differ. A NaN on either side makes them unequal too.
  if (a.int1 != b.int1 || a.last != b.last) return false;
  for (int i = 0; i < kDepthValues; ++i) {
    if (a.prices[i] != b.prices[i] || a.volumes[i] != b.volumes[i]) return false;
  }
  return true;
}

bool CheckResponse(const CUIData& response, std::string* why) {
  // Has to pass first: it establishes that Table is present and is a table before it is fetched
  // below.
  if (!CheckCommon(response, why)) return false;
  CDataTable table;
  response.GetDataShared("Table", table);
  switch (response.GetDataLong("DATATYPE")) {
    case zididirera::kDataTickSnapshot:
      return CheckSnapshotAnswer(response, table, why);
    case zididirera::kDataPushedQuote:
      return CheckPushedQuote(response, table, why);
    default:
      // Any other DATATYPE fails, a status answer included, so the caller has to sort those out
      // beforehand.
      return Fail(why, "DATATYPE " + response.GetDataString("DATATYPE"));
  }
}

// Expects a table that passed CheckResponse and a row within it; neither is tested again here.
Quote QuoteOfRow(const CDataTable& table, int row) {
  Quote quote;
  quote.int1 = static_cast<int32_t>(table.GetItemLong(row, kColumnInt1));
  quote.last = table.GetItemDouble(row, kColumnLast);
  for (int i = 0; i < kDepthValues; ++i) {
    quote.prices[i] = table.GetItemDouble(row, kPriceColumns[i]);
    quote.volumes[i] = static_cast<int32_t>(table.GetItemLong(row, kVolumeColumns[i]));
  }
  return quote;
}

Quote QuoteOfPushRecord(const unsigned char* record) {
  namespace push = tds::push;
  Quote quote;
  quote.int1 = tds::ReadInt32(record, push::kInt1);
  quote.last = tds::ReadDouble(record, push::kDouble10);
  for (std::size_t level = 0; level < 10; ++level) {
    // Prices lie 8 bytes apart and volumes 4. For level index 2, the third level, the side 2 price
    // is read at kSide2Prices + 16 into prices[12] and its volume at kSide2Volumes + 8 into
    // volumes[12], the slots QuoteOfRow fills from columns 10 and 35.
    quote.prices[level] = tds::ReadDouble(record, push::kSide1Prices + 8 * level);
    quote.prices[10 + level] = tds::ReadDouble(record, push::kSide2Prices + 8 * level);
    quote.volumes[level] = tds::ReadInt32(record, push::kSide1Volumes + 4 * level);
    quote.volumes[10 + level] = tds::ReadInt32(record, push::kSide2Volumes + 4 * level);
  }
  return quote;
}

}  // namespace soak
