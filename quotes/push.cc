// Pushed quotes, the real-time path: the vendor's callback thread writes each update
// into the instrument's cached row and posts one response for its subscribers to the
// response thread, which names them all when there are several. It never calls the
// host.
#include "quotes/push.h"

#include <utility>

#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "queue/queue_items.h"
#include "quotes/quote_table.h"
#include "vendor/tds_records.h"

int TDS_CALL OnVendorPushCallback(int32_t, const void* records, int32_t count, intptr_t reserved) {
  GateHold hold;
  if (!hold) return 0;
  try {
    CZiDidiRera::GetInstance().OnVendorPush(records, count, reserved);
  } catch (...) {
    // Nothing thrown reaches the vendor's thread.
  }
  return 0;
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
  static const CQueueRespData* const response = [] {
    auto* r = new CQueueRespData;
    r->SetData("DATATYPE", 2106);
    r->SetData("UUID", "");
    r->SetData("RawData", "");
    r->SetData("FundToken", "");
    r->SetData("To", "");
    r->SetData("Topic", "");
    r->SetData("Table", CDataTable());
    r->SetData("SrcServer", kResponseServerName);
    r->SetData("TraceID", "");
    r->SetData("thread_name", kResponseThreadName);
    return r;
  }();
  return *response;
}

const CQueueRespData& PushedQuoteToManyTemplate() {
  static const CQueueRespData* const response = [] {
    auto* r = new CQueueRespData(PushedQuoteTemplate());
    r->SetData(CThreadDatafeed::kRecipientsKey, CUIData());
    return r;
  }();
  return *response;
}

}  // namespace quotes

namespace {

// The keys that differ between pushed-quote responses, made once and never destroyed
// (see quotes::Columns).
struct ResponseKeys {
  std::string to = "To", topic = "Topic", table = "Table";
  std::string recipients = CThreadDatafeed::kRecipientsKey;
};

const ResponseKeys& Keys() {
  static const ResponseKeys& keys = *new ResponseKeys;
  return keys;
}

// The texts of one push record, in buffers kept across the records of a push; the
// market number is looked up again only when the market changes.
class PushNames {
 public:
  explicit PushNames(const CZiDidiRera& plugin) : m_plugin(plugin) {}

  void Read(const unsigned char* record) {
    Assign(m_code, record, tds::push::kCode);
    Assign(m_market, record, tds::push::kMarket);
    m_key.assign(m_code).append(1, '.').append(m_market);
  }
  const std::string& Key() const { return m_key; }
  const std::string& Topic() {
    if (!m_numbered || m_market != m_numberedMarket) {
      m_numberedMarket = m_market;
      m_number = m_plugin.MarketCodeToNumber(m_market);
      m_numbered = true;
    }
    return m_topic.assign(m_code).append(1, ':').append(m_number);
  }

 private:
  static void Assign(std::string& out, const unsigned char* record, tds::TextField field) {
    out.assign(reinterpret_cast<const char*>(record + field.offset),
               tds::TextLength(record, field));
  }

  const CZiDidiRera& m_plugin;
  std::string m_code, m_market, m_key, m_topic, m_number, m_numberedMarket;
  bool m_numbered = false;
};

// One response for the subscribers of a pushed record. To one subscriber it is a
// response of its own; to several, one response holding them all as its recipients,
// which the response thread stores for each of them, rather than one copy per
// subscriber that differs only in "To".
void PostPushedQuote(CPostBatch& batch, const CDataTable& row, const std::string& topic,
                     const std::set<std::string>& subscribers, const CUIData& recipients) {
  const ResponseKeys& k = Keys();
  const bool toMany = subscribers.size() > 1;
  CQueueRespData response(static_cast<const CQueueTaskItem&>(
      toMany ? quotes::PushedQuoteToManyTemplate() : quotes::PushedQuoteTemplate()));
  response.SetData(k.to, *subscribers.begin());
  response.SetData(k.topic, topic);
  response.SetData(k.table, row);
  if (toMany) response.SetData(k.recipients, recipients);
  batch.Post(std::move(response));
}

// The ids of `subscribers`, in their order, as the keys of one container.
CUIData RecipientsOf(const std::set<std::string>& subscribers) {
  CUIData recipients;
  for (const std::string& subscriber : subscribers) recipients.SetData(subscriber, true);
  return recipients;
}

}  // namespace

// The index entry comes first: should the map's insertion fail, an entry that points
// nowhere yet is harmless, while a map key without an entry would never be pushed.
void CZiDidiRera::CacheRow(const std::string& key, const CDataTable& row) {
  PushTarget& target = PushTargets[key];
  target.row = &SnapshotCache.insert_or_assign(key, row).first->second;
}

std::set<std::string>& CZiDidiRera::SubscribersOf(const std::string& key) {
  PushTarget& target = PushTargets[key];
  std::set<std::string>& subscribers = SubscriptionMap[key];
  target.subscribers = &subscribers;
  target.recipientsCurrent = false;
  return subscribers;
}

void CZiDidiRera::SubscribersChanged(const std::string& key) {
  const auto target = PushTargets.find(key);
  if (target != PushTargets.end()) target->second.recipientsCurrent = false;
}

void CZiDidiRera::OnVendorPush(const void* records, int32_t count, intptr_t /*reserved*/) {
  if (records == nullptr || count <= 0) return;
  SectionGuard guard(SubscriptionLock);
  // The responses of a push reach the response thread together, queued under one lock
  // with one wake-up, and still under SubscriptionLock: an unsubscription's request to
  // forget a stored response cannot overtake them.
  CPostBatch batch(ResponseThread);
  const auto* first = static_cast<const unsigned char*>(records);
  PushNames names(*this);
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* record = first + static_cast<std::size_t>(i) * tds::push::kSize;
    names.Read(record);
    auto target = PushTargets.find(names.Key());
    if (target == PushTargets.end() || target->second.row == nullptr) continue;
    CDataTable& row = *target->second.row;
    quotes::WritePushRow(row, record);
    const std::set<std::string>* subscribers = target->second.subscribers;
    if (subscribers == nullptr || subscribers->empty()) continue;
    if (subscribers->size() > 1 && !target->second.recipientsCurrent) {
      target->second.recipients = RecipientsOf(*subscribers);
      target->second.recipientsCurrent = true;
    }
    PostPushedQuote(batch, row, names.Topic(), *subscribers, target->second.recipients);
  }
}
