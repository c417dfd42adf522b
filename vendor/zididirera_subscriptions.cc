// Subscriptions: who wants which instrument, and what the vendor is told to push.
//
// A request changes the subscriptions under SubscriptionLock, tells the response thread
// whom each instrument's quotes are now for, and queues the vendor calls it needs as one
// batch, all in that one hold; the calls are made after it, under VendorCallLock alone
// (MakeQueuedCalls). So the vendor sees the calls of one request together and in the
// order the subscriptions changed, and nothing but another subscription's vendor calls
// waits for a vendor call. What the diagnostics are told is counted under the lock and
// told after it.
#include <utility>

#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "vendor/instrument_text.h"

std::set<std::string> CZiDidiRera::SplitCodeList(const std::string& codeList) {
  return instrument::SplitList(codeList);
}

CodeMarketMap CZiDidiRera::ResubscribeListsOf(const std::vector<std::string_view>& keys) {
  std::map<std::string, std::set<std::string>> codesByMarket;
  for (const std::string_view key : keys) {
    std::string_view code, market;
    if (!instrument::SplitKey(key, &code, &market)) continue;
    codesByMarket[std::string(market)].insert(std::string(code));
  }
  CodeMarketMap lists;
  for (const auto& [market, codes] : codesByMarket)
    lists[market] = instrument::BracketedList(codes);
  return lists;
}

void CZiDidiRera::OnReqSubscribe(CUIData& message, CodeMarketMap& codes) {
  const std::string subscriber = message.GetDataString("From");
  {
    SectionGuard guard(SubscriptionLock);
    SubscribeLocked(subscriber, codes);
  }
  MakeQueuedCalls();
}

void CZiDidiRera::OnReqUnsubscribe(CUIData& message, CodeMarketMap& codes) {
  const std::string subscriber = message.GetDataString("From");
  std::size_t left = 0;
  {
    SectionGuard guard(SubscriptionLock);
    left = UnsubscribeLocked(subscriber, codes);
  }
  MakeQueuedCalls();
  if (!codes.empty()) Diagnostics.Unsubscribed(message, left);
}

// A market is skipped whole when the vendor has no TdsSubScribe: nothing would push it.
void CZiDidiRera::SubscribeLocked(const std::string& subscriber, CodeMarketMap& codes) {
  if (FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe) == nullptr) return;
  long* instrumentsOfClient = nullptr;  // looked up at the first new instrument
  long newInstruments = 0;
  SubscribeBatch batch;
  for (const auto& [market, list] : codes) {
    for (const std::string& code : SplitCodeList(list)) {
      const std::string key = instrument::Key(code, market);
      Subscribers& subscribers = SubscriptionMap.try_emplace(key).first->second;
      const std::string& name = RecipientName(subscriber);
      if (!subscribers.insert(&name).second) continue;
      ResponseThread.NoteSubscribed(SourceOf(key), name);
      if (subscribers.size() == 1) {
        ++SubscribedInstruments;
        ++newInstruments;
      }
      if (instrumentsOfClient == nullptr) instrumentsOfClient = &InstrumentsByClient[subscriber];
      ++*instrumentsOfClient;
    }
    batch.push_back(SubscribeCall{tds::kModeSubscribe1, tds::kModeSubscribe2, market, list});
  }
  // A feed with nothing subscribed is not quiet: it is measured from its first subscription.
  if (SubscribedInstruments > 0 && SubscribedInstruments == newInstruments) {
    FeedStartMs.store(platform::MonotonicMs());
  }
  QueueBatch(std::move(batch));
}

// Each instrument that no one wants any more is unsubscribed on its own.
std::size_t CZiDidiRera::UnsubscribeLocked(const std::string& subscriber, CodeMarketMap& codes) {
  if (FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe) == nullptr) return 0;
  std::size_t left = 0;
  SubscribeBatch batch;
  // A name never subscribed is not kept: it has nothing to leave.
  const auto known = RecipientNames.find(subscriber);
  const std::string* name = known == RecipientNames.end() ? nullptr : &*known;
  for (const auto& [market, list] : codes) {
    for (const std::string& code : SplitCodeList(list)) {
      auto entry = SubscriptionMap.find(instrument::Key(code, market));
      if (entry != SubscriptionMap.end()) {
        // The client's stored quote goes too, or the response thread would re-send it.
        if (name != nullptr && entry->second.erase(name) > 0) {
          ResponseThread.NoteUnsubscribed(SourceOf(entry->first), *name);
          ++left;
          if (entry->second.empty()) --SubscribedInstruments;
        }
        if (!entry->second.empty()) continue;
      }
      batch.push_back(
          SubscribeCall{tds::kModeUnsubscribe1, tds::kModeUnsubscribe2, market,
                        instrument::BracketedList(std::initializer_list<std::string>{code})});
    }
  }
  const auto client = InstrumentsByClient.find(subscriber);
  if (client != InstrumentsByClient.end() && (client->second -= static_cast<long>(left)) <= 0) {
    InstrumentsByClient.erase(client);
  }
  QueueBatch(std::move(batch));
  return left;
}

void CZiDidiRera::ResubscribeAll() {
  if (FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe) == nullptr) return;
  std::size_t instruments = 0, marketsAsked = 0;
  {
    SectionGuard guard(SubscriptionLock);
    instruments = SubscriptionMap.size();  // every key, each "code.market"
    SubscribeBatch batch;
    for (auto& [market, list] : BuildResubscribeLists(SubscriptionMap.AsMap())) {
      batch.push_back(
          SubscribeCall{tds::kModeResubscribe1, tds::kModeResubscribe2, market, std::move(list)});
    }
    marketsAsked = batch.size();
    QueueBatch(std::move(batch));
  }
  MakeQueuedCalls();
  Diagnostics.Resubscribed(CurrentRole(), instruments, marketsAsked);
}

void CZiDidiRera::QueueBatch(SubscribeBatch batch) {
  if (!batch.empty()) QueuedBatches.push_back(std::move(batch));
}

// A thread that finds the calls being made leaves its batch to the thread making them.
// That thread looks again once it has let go, so a batch queued just before is not left
// behind: it is queued under SubscriptionLock, and looked for under it after the holder
// let go of VendorCallLock.
void CZiDidiRera::MakeQueuedCalls() {
  for (;;) {
    if (!VendorCallLock.TryLock()) return;
    {
      SectionGuard calls(VendorCallLock, SectionGuard::kAdopt);
      for (;;) {
        SubscribeBatch batch;
        {
          SectionGuard guard(SubscriptionLock);
          if (QueuedBatches.empty()) break;
          batch = std::move(QueuedBatches.front());
          QueuedBatches.pop_front();
        }
        auto subscribe = FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe);
        if (subscribe == nullptr) continue;
        for (const SubscribeCall& call : batch) {
          CallVendor(tds::kSubScribe, subscribe, VendorInstance, call.mode1, call.mode2,
                     call.market.c_str(), call.list.c_str());
        }
      }
    }
    SectionGuard guard(SubscriptionLock);
    if (QueuedBatches.empty()) return;
  }
}
