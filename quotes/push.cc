// The pushed quote itself: the record's values written into a cached quote row, and the
// response a flush sends for it. Used by the push path and the response thread.
#include "quotes/push.h"

#include <string>

#include "platform/static_object.h"
#include "quotes/quote_table.h"
#include "vendor/tds_records.h"
#include "zididirera/plugin_api.h"

namespace quotes {

void WritePushRow(CDataTable& row, const unsigned char* record) {
  namespace push = tds::push;
  const FieldColumns& c = Columns();
  const CQuoteRowWriter cells(row, 0);
  cells.Set(c.int1, tds::ReadInt32(record, push::kInt1));
  cells.Set(c.double10, tds::ReadDouble(record, push::kDouble10));
  WriteDepth(row, 0, record,
             {push::kSide1Prices, push::kSide1Volumes, push::kSide2Prices, push::kSide2Volumes});
}

const CQueueRespData& PushedQuoteTemplate() {
  // A whole copy of the one built here, storage and all.
  static platform::StaticObject<const CQueueRespData> response(
      static_cast<const CQueueTaskItem&>([] {
        CQueueRespData r;
        r.SetData("DATATYPE", zididirera::kDataPushedQuote);
        r.SetData("UUID", "");
        r.SetData("RawData", "");
        r.SetData("FundToken", "");
        r.SetData("To", "");
        r.SetData("Topic", "");
        r.SetData("Table", CDataTable());
        r.SetData("SrcServer", kResponseServerName);
        r.SetData("TraceID", "");
        r.SetData("thread_name", kResponseThreadName);
        return r;
      }()));
  return *response;
}

namespace {

// The keys that differ between pushed-quote responses, made once and never destroyed
// (see quotes::Columns).
struct ResponseKeys {
  std::string to = "To", topic = "Topic", table = "Table";
};

const ResponseKeys& Keys() {
  static platform::StaticObject<const ResponseKeys> keys;
  return *keys;
}

}  // namespace

void BuildPushedQuote(CQueueRespData& response, const std::string& topic, const std::string& to,
                      const CDataTable& row) {
  static_cast<CUIData&>(response) = static_cast<const CUIData&>(PushedQuoteTemplate());
  const ResponseKeys& k = Keys();
  response.SetData(k.to, to);
  response.SetData(k.topic, topic);
  response.SetData(k.table, row);
}

}  // namespace quotes
