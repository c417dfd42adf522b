// Tick snapshots: the vendor's snapshot records become one quote table per market,
// answered at once on the host's thread; each instrument's row is kept for pushes.
#include <algorithm>
#include <new>
#include <set>

#include "plugin/zididirera.h"
#include "queue/queue_items.h"
#include "quotes/quote_table.h"
#include "vendor/instrument_text.h"
#include "vendor/tds_records.h"

namespace {

// The texts of one snapshot record, read once for the row and for its cache key.
struct SnapshotTexts {
  explicit SnapshotTexts(const unsigned char* record)
      : market(tds::ReadText(record, tds::snapshot::kMarket)),
        code(tds::ReadText(record, tds::snapshot::kCode)),
        text55(tds::ReadText(record, tds::snapshot::kText55)) {}
  std::string market, code, text55;
};

void WriteSnapshotRow(CDataTable& row, int index, const unsigned char* record,
                      const SnapshotTexts& texts, const std::string& marketNumber) {
  namespace snap = tds::snapshot;
  const quotes::FieldColumns& c = quotes::Columns();
  const quotes::CQuoteRowWriter cells(row, index);
  cells.Set(c.code, texts.code);
  cells.Set(c.text55, texts.text55);
  cells.Set(c.market, marketNumber);
  cells.Set(c.double69, tds::ReadDouble(record, snap::kDouble69));
  cells.Set(c.double70, tds::ReadDouble(record, snap::kDouble70));
  cells.Set(c.double6, tds::ReadDouble(record, snap::kDouble6));
  cells.Set(c.double7, tds::ReadDouble(record, snap::kDouble7));
  cells.Set(c.double8, tds::ReadDouble(record, snap::kDouble8));
  cells.Set(c.double9, tds::ReadDouble(record, snap::kDouble9));
  cells.Set(c.double10, tds::ReadDouble(record, snap::kDouble10));
  quotes::WriteDepth(
      row, index, record,
      {snap::kSide1Prices, snap::kSide1Volumes, snap::kSide2Prices, snap::kSide2Volumes});
  cells.Set(c.int1, tds::ReadInt32(record, snap::kInt1));
}

// The codes of a bracketed list, repeats included: the records the vendor may answer.
int32_t CodesIn(const std::string& list) {
  if (list.size() <= 2) return 0;
  return static_cast<int32_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

}  // namespace

// Sharing the one layout keeps 60 columns' worth of names and lookup out of every row.
void CZiDidiRera::InitQuoteTable(CDataTable& table) { table = quotes::EmptyQuoteTable(); }

// A request that found the plug-in logged out, could not log in and got no answer says
// so in the log.
void CZiDidiRera::OnReqTickSnapshot(CUIData& message, CodeMarketMap& codes) {
  bool loggedOut = false;
  if (!GetLoginState()) {
    LoginIfIdle();
    loggedOut = !GetLoginState();
  }
  bool answered = false;
  for (const auto& [market, list] : codes) {
    auto getTickStock = FindVendorFunction<TdsGetTickStockFn>(tds::kGetTickStock);
    if (getTickStock == nullptr) continue;
    int32_t count = 0;
    void* records = CallVendor(tds::kGetTickStock, getTickStock, VendorInstance, market.c_str(),
                               list.c_str(), &count);
    // Released whatever happens: an answer too large to build throws.
    struct Release {
      CZiDidiRera& plugin;
      void* records;
      ~Release() {
        if (records != nullptr) plugin.FreeVendorResult(records);  // the vendor's: throws nothing
      }
    } release{*this, records};
    if (count > 0 && records != nullptr) {
      BuildTickSnapshot(records, &count, message, &list);
      answered = true;
    }
  }
  if (loggedOut && !answered) {
    Diagnostics.MessageIgnored(diagnostics::Ignored::kNotLoggedIn, message);
  } else if (!answered) {
    Diagnostics.SnapshotEmpty(message, codes);
  }
}

// The vendor answers one record per code asked: no more are read than were asked for,
// whatever its count says, and a record of a code no one asked for goes into the answer
// but is not kept, so that a vendor cannot fill the cache with instruments of its own.
void CZiDidiRera::BuildTickSnapshot(const void* records, const int32_t* count, CUIData& message,
                                    const std::string* asked) {
  if (records == nullptr || count == nullptr || *count <= 0) return;
  std::set<std::string> askedCodes;
  int32_t readable = *count;
  if (asked != nullptr) {
    askedCodes = instrument::SplitList(*asked);
    readable = std::min(readable, CodesIn(*asked));
    if (readable <= 0) return;  // nothing was asked: no answer to read
  }
  CDataTable table;
  InitQuoteTable(table);
  const auto* first = static_cast<const unsigned char*>(records);
  std::string market, marketNumber;
  for (int32_t i = 0; i < readable; ++i) {
    const unsigned char* record = first + static_cast<std::size_t>(i) * tds::snapshot::kSize;
    const SnapshotTexts texts(record);
    if (i == 0 || texts.market != market) {
      market = texts.market;
      marketNumber = MarketCodeToNumber(market);
    }
    CDataTable row;
    InitQuoteTable(row);
    const int index = row.InsertItem(-1);
    if (index < 0) throw std::bad_alloc();  // no room for the row: the request fails whole
    WriteSnapshotRow(row, index, record, texts, marketNumber);
    if (asked == nullptr || askedCodes.count(texts.code) > 0) {
      const std::string key = instrument::Key(texts.code, texts.market);
      SectionGuard guard(SubscriptionLock);
      SourceOf(key).SetRow(row);  // shares the row's storage until a flush writes a push on it
    }
    const int rows = table.GetRowCount();
    table.InsertTable(row);
    if (table.GetRowCount() == rows) throw std::bad_alloc();
  }
  CQueueRespData response;
  response.SetData("DATATYPE", zididirera::kDataTickSnapshot);
  response.SetData("REQTYPE", zididirera::kReqTickSnapshot);
  response.SetData("Request", message);
  response.SetData("To", message.GetDataString("From"));
  response.SetData("Table", table);
  response.SetData("UUID", message.GetDataString("id"));
  response.SetData("SrcServer", kResponseServerName);
  response.SetData("thread_name", kResponseThreadName);
  SendToHost(&response);
}
