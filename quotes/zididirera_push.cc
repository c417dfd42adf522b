// Pushed quotes, the real-time path: the vendor's callback thread finds each record's
// instrument in the push index, with no lock and no string made, and copies the record
// into the instrument's source, under that source's own lock. The response thread
// brings the row up to date and builds the responses when a flush sends them. The push
// path never calls the host, never allocates, and waits for nothing that grows with the
// instruments, the clients or a vendor call in progress.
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

}  // namespace

// The topic is the key's code, ":" and its market's number; instruments of one topic
// (markets outside the number table) share its source, as they share its responses.
CThreadDatafeed::CSource& CZiDidiRera::SourceOf(const std::string& key) {
  if (CThreadDatafeed::CSource* known = PushSources.Find(key)) return *known;
  std::string_view code = key, market;
  instrument::SplitKey(key, &code, &market);
  std::string topic = instrument::Topic(code, MarketCodeToNumber(std::string(market)));
  auto& source = SourceByTopic[topic];
  if (source == nullptr) source = std::make_unique<CThreadDatafeed::CSource>(topic);
  PushSources.Insert(key, source.get());
  return *source;
}

const std::string& CZiDidiRera::RecipientName(const std::string& subscriber) {
  return *RecipientNames.insert(subscriber).first;
}

// The diagnostics only count here, once per callback.
void CZiDidiRera::OnVendorPush(const void* records, int32_t count, intptr_t /*reserved*/) {
  if (records == nullptr || count <= 0) return;
  uint64_t written = 0;
  const auto* first = static_cast<const unsigned char*>(records);
  char key[kPushKeyBound];
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* record = first + static_cast<std::size_t>(i) * tds::push::kSize;
    CThreadDatafeed::CSource* source = PushSources.Find(PushKey(record, key));
    if (source != nullptr && source->WritePush(record, tds::push::kSize)) ++written;
  }
  Diagnostics.Count().CountPush(static_cast<uint64_t>(count), written, platform::MonotonicMs());
}

static_assert(tds::push::kSize <= CThreadDatafeed::kMaxRecordBytes,
              "a source keeps a whole push record");
