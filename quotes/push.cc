// Pushed quotes, the real-time path: the vendor's callback thread writes each update
// into the instrument's cached row and notes, at the instrument's hand-over point to the
// response thread, whom that latest state is for. The response thread builds the
// responses from the row when a flush sends them. The push path never calls the host.
#include "quotes/push.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/static_object.h"
#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "queue/queue_items.h"
#include "quotes/quote_table.h"
#include "vendor/tds_records.h"

int TDS_CALL OnVendorPushCallback(int32_t, const void* records, int32_t count, intptr_t reserved) {
  return ThroughGate(0, [&] {
    CZiDidiRera::GetInstance().OnVendorPush(records, count, reserved);
    return 0;
  });
}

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
        r.SetData("DATATYPE", 2106);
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

namespace {

// The instrument key of a push record ("code.market") in a buffer of the caller's: the
// push path looks its instrument up without making a string.
constexpr std::size_t kPushKeyBound = tds::push::kCode.size + 1 + tds::push::kMarket.size;

std::string_view PushKey(const unsigned char* record, char (&buffer)[kPushKeyBound]) {
  const std::size_t code = tds::TextLength(record, tds::push::kCode);
  const std::size_t market = tds::TextLength(record, tds::push::kMarket);
  std::memcpy(buffer, record + tds::push::kCode.offset, code);
  buffer[code] = '.';
  std::memcpy(buffer + code + 1, record + tds::push::kMarket.offset, market);
  return std::string_view(buffer, code + 1 + market);
}

CThreadDatafeed::Recipients RecipientsOf(const std::set<std::string>& subscribers) {
  return std::make_shared<const std::vector<std::string>>(subscribers.begin(), subscribers.end());
}

}  // namespace

// The map's entry comes first, since the index's key is a view of the map's: should the
// index's insertion fail, a cached row that no push finds yet is harmless, and the next
// snapshot of the instrument adds it.
void CZiDidiRera::CacheRow(const std::string& key, const CDataTable& row) {
  const auto cached = SnapshotCache.try_emplace(key).first;
  PushTarget& target = TargetOf(cached->first);
  CThreadDatafeed::CHandOver handOver(ResponseThread);
  handOver.SetRow(target.source, &cached->second);
  cached->second = row;
  target.row = &cached->second;
}

std::set<std::string>& CZiDidiRera::SubscribersOf(const std::string& key) {
  const auto entry = SubscriptionMap.try_emplace(key).first;
  PushTarget& target = TargetOf(entry->first);
  target.subscribers = &entry->second;
  target.recipientsCurrent = false;
  return entry->second;
}

void CZiDidiRera::SubscribersLeft(const std::string& key, const std::string& subscriber) {
  const auto target = PushTargets.find(key);
  if (target == PushTargets.end()) return;
  target->second.recipientsCurrent = false;
  CThreadDatafeed::CHandOver handOver(ResponseThread);
  handOver.NoteForget(target->second.source, subscriber);
}

// The topic is the key's code, ":" and its market's number; the key is split at its last
// ".", since a code may hold one and a market code never does.
CZiDidiRera::PushTarget& CZiDidiRera::TargetOf(const std::string& key) {
  const auto known = PushTargets.find(key);
  if (known != PushTargets.end()) return known->second;
  const std::size_t dot = key.rfind('.');
  std::string topic =
      key.substr(0, dot) + ":" +
      (dot == std::string::npos ? std::string() : MarketCodeToNumber(key.substr(dot + 1)));
  return PushTargets.try_emplace(std::string_view(key), std::move(topic)).first->second;
}

void CZiDidiRera::OnVendorPush(const void* records, int32_t count, intptr_t /*reserved*/) {
  if (records == nullptr || count <= 0) return;
  SectionGuard guard(SubscriptionLock);
  // The rows are written, and the pushes noted, under one hold of the hand-over lock,
  // which the response thread takes to read a row at a flush.
  CThreadDatafeed::CHandOver handOver(ResponseThread);
  const auto* first = static_cast<const unsigned char*>(records);
  char key[kPushKeyBound];
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* record = first + static_cast<std::size_t>(i) * tds::push::kSize;
    const auto found = PushTargets.find(PushKey(record, key));
    if (found == PushTargets.end() || found->second.row == nullptr) continue;
    PushTarget& target = found->second;
    quotes::WritePushRow(*target.row, record);
    if (target.subscribers == nullptr || target.subscribers->empty()) continue;
    if (!target.recipientsCurrent) {
      target.recipients = RecipientsOf(*target.subscribers);
      target.recipientsCurrent = true;
    }
    handOver.NotePush(target.source, target.recipients);
  }
}
