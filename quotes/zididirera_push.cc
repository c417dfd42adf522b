// Pushed quotes, the real-time path: the vendor's callback thread writes each update
// into the instrument's cached row and notes, at the instrument's hand-over point to the
// response thread, whom that latest state is for. The response thread builds the
// responses from the row when a flush sends them. The push path never calls the host.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "quotes/push.h"
#include "vendor/instrument_text.h"
#include "vendor/tds_records.h"

int TDS_CALL OnVendorPushCallback(int32_t, const void* records, int32_t count, intptr_t reserved) {
  return ThroughGate(diagnostics::Role::kVendor, 0, [&] {
    CZiDidiRera::GetInstance().OnVendorPush(records, count, reserved);
    return 0;
  });
}

namespace {

// The instrument key of a push record ("code.market") in a buffer of the caller's: the
// push path looks its instrument up without making a string.
constexpr std::size_t kPushKeyBound = tds::push::kCode.size + 1 + tds::push::kMarket.size;

std::string_view PushKey(const unsigned char* record, char (&buffer)[kPushKeyBound]) {
  auto text = [record](tds::TextField field) {
    return std::string_view(reinterpret_cast<const char*>(record + field.offset),
                            tds::TextLength(record, field));
  };
  return instrument::KeyInto(buffer, text(tds::push::kCode), text(tds::push::kMarket));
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
  target.recipients.reset();
  return entry->second;
}

void CZiDidiRera::SubscribersLeft(const std::string& key, const std::string& subscriber) {
  const auto target = PushTargets.find(key);
  if (target == PushTargets.end()) return;
  target->second.recipients.reset();
  CThreadDatafeed::CHandOver handOver(ResponseThread);
  handOver.NoteForget(target->second.source, subscriber);
}

// The topic is the key's code, ":" and its market's number.
CZiDidiRera::PushTarget& CZiDidiRera::TargetOf(const std::string& key) {
  const auto known = PushTargets.find(key);
  if (known != PushTargets.end()) return known->second;
  std::string_view code = key, market;
  instrument::SplitKey(key, &code, &market);
  std::string topic = instrument::Topic(code, MarketCodeToNumber(std::string(market)));
  return PushTargets.try_emplace(std::string_view(key), std::move(topic)).first->second;
}

// The diagnostics only count here, once per callback and after the locks are let go.
void CZiDidiRera::OnVendorPush(const void* records, int32_t count, intptr_t /*reserved*/) {
  if (records == nullptr || count <= 0) return;
  uint64_t noted = 0;
  {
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
      if (target.recipients == nullptr) target.recipients = RecipientsOf(*target.subscribers);
      handOver.NotePush(target.source, target.recipients);
      ++noted;
    }
  }
  Diagnostics.Count().CountPush(static_cast<uint64_t>(count), noted, platform::MonotonicMs());
}
