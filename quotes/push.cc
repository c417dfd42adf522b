// Pushed quotes, the real-time path: the vendor's callback thread writes each update
// into the instrument's cached row and posts one response per subscriber to the
// response thread. It never calls the host.
#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "queue/queue_items.h"
#include "quotes/quote_table.h"
#include "vendor/tds_records.h"

int TDS_CALL OnVendorPushCallback(int32_t, const void* records, int32_t count,
                                  intptr_t reserved) {
  GateHold hold;
  if (!hold) return 0;
  try {
    CZiDidiRera::GetInstance().OnVendorPush(records, count, reserved);
  } catch (...) {
    // Nothing thrown reaches the vendor's thread.
  }
  return 0;
}

namespace {

void WritePushRow(CDataTable& row, const unsigned char* record) {
  namespace push = tds::push;
  const quotes::FieldNames& f = quotes::Fields();
  row.SetItemText(0, f.int1, tds::ReadInt32(record, push::kInt1));
  row.SetItemText(0, f.double10, tds::ReadDouble(record, push::kDouble10));
  quotes::WriteDepth(row, 0, record,
                     {push::kSide1Prices, push::kSide1Volumes, push::kSide2Prices,
                      push::kSide2Volumes});
}

}  // namespace

void CZiDidiRera::OnVendorPush(const void* records, int32_t count, intptr_t /*reserved*/) {
  if (records == nullptr || count <= 0) return;
  SectionGuard guard(SubscriptionLock);
  const auto* first = static_cast<const unsigned char*>(records);
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* record = first + static_cast<std::size_t>(i) * tds::push::kSize;
    const std::string market = tds::ReadText(record, tds::push::kMarket);
    const std::string code = tds::ReadText(record, tds::push::kCode);
    const std::string key = code + "." + market;
    auto cached = SnapshotCache.find(key);
    if (cached == SnapshotCache.end()) continue;
    WritePushRow(cached->second, record);
    auto subscribers = SubscriptionMap.find(key);
    if (subscribers == SubscriptionMap.end()) continue;
    const std::string topic = code + ":" + MarketCodeToNumber(market);
    for (const std::string& subscriber : subscribers->second) {
      CQueueRespData response;
      response.SetData("DATATYPE", 2106);
      response.SetData("To", subscriber);
      response.SetData("Topic", topic);
      response.SetData("Table", cached->second);
      response.SetData("SrcServer", kResponseServerName);
      response.SetData("thread_name", kResponseThreadName);
      ResponseThread.PostTaskCopy(response);
    }
  }
}
