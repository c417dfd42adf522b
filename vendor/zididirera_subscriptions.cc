// Subscriptions: who wants which instrument, and what the vendor is told to push.
// Every reader and writer of SubscriptionMap holds SubscriptionLock, also across the
// vendor calls, so the vendor sees the calls of one request together. What the
// diagnostics are told is counted under the lock and told after it.
#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "vendor/instrument_text.h"

std::set<std::string> CZiDidiRera::SplitCodeList(const std::string& codeList) {
  return instrument::SplitList(codeList);
}

CodeMarketMap CZiDidiRera::BuildResubscribeLists(
    const std::map<std::string, std::set<std::string>>& subscriptions) {
  std::map<std::string, std::set<std::string>> codesByMarket;
  for (const auto& entry : subscriptions) {
    std::string_view code, market;
    if (!instrument::SplitKey(entry.first, &code, &market)) continue;
    codesByMarket[std::string(market)].insert(std::string(code));
  }
  CodeMarketMap lists;
  for (const auto& [market, codes] : codesByMarket)
    lists[market] = instrument::BracketedList(codes);
  return lists;
}

void CZiDidiRera::OnReqSubscribe(CUIData& message, CodeMarketMap& codes) {
  SubscribeLocked(message, codes);
  RunPendingReconnects();  // asked for by the vendor inside TdsSubScribe
}

void CZiDidiRera::OnReqUnsubscribe(CUIData& message, CodeMarketMap& codes) {
  const std::size_t left = UnsubscribeLocked(message, codes);
  if (!codes.empty()) Diagnostics.Unsubscribed(message, left);
  RunPendingReconnects();  // asked for by the vendor inside TdsSubScribe
}

void CZiDidiRera::SubscribeLocked(CUIData& message, CodeMarketMap& codes) {
  VendorLockGuard guard(SubscriptionLock);
  const std::string subscriber = message.GetDataString("From");
  long* instrumentsOfClient = nullptr;  // looked up at the first new instrument
  for (const auto& [market, list] : codes) {
    auto subscribe = FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe);
    if (subscribe == nullptr) continue;
    for (const std::string& code : SplitCodeList(list)) {
      std::set<std::string>& subscribers = SubscribersOf(instrument::Key(code, market));
      if (!subscribers.insert(subscriber).second) continue;
      if (subscribers.size() == 1) ++SubscribedInstruments;
      if (instrumentsOfClient == nullptr) instrumentsOfClient = &InstrumentsByClient[subscriber];
      ++*instrumentsOfClient;
    }
    subscribe(VendorInstance, tds::kModeSubscribe1, tds::kModeSubscribe2, market.c_str(),
              list.c_str());
  }
}

std::size_t CZiDidiRera::UnsubscribeLocked(CUIData& message, CodeMarketMap& codes) {
  VendorLockGuard guard(SubscriptionLock);
  const std::string subscriber = message.GetDataString("From");
  std::size_t left = 0;
  for (const auto& [market, list] : codes) {
    auto subscribe = FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe);
    if (subscribe == nullptr) continue;
    for (const std::string& code : SplitCodeList(list)) {
      auto entry = SubscriptionMap.find(instrument::Key(code, market));
      if (entry != SubscriptionMap.end()) {
        // The client's stored quote goes too, or the response thread would re-send it.
        if (entry->second.erase(subscriber) > 0) {
          SubscribersLeft(entry->first, subscriber);
          ++left;
          if (entry->second.empty()) --SubscribedInstruments;
        }
        if (!entry->second.empty()) continue;
      }
      const std::string single =
          instrument::BracketedList(std::initializer_list<std::string>{code});
      subscribe(VendorInstance, tds::kModeUnsubscribe1, tds::kModeUnsubscribe2, market.c_str(),
                single.c_str());
    }
  }
  const auto client = InstrumentsByClient.find(subscriber);
  if (client != InstrumentsByClient.end() && (client->second -= static_cast<long>(left)) <= 0) {
    InstrumentsByClient.erase(client);
  }
  return left;
}

void CZiDidiRera::ResubscribeAll() {
  auto subscribe = FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe);
  if (subscribe == nullptr) return;
  std::size_t instruments = 0, marketsAsked = 0;
  {
    VendorLockGuard guard(SubscriptionLock);
    instruments = SubscriptionMap.size();  // every key, each "code.market"
    for (const auto& [market, list] : BuildResubscribeLists(SubscriptionMap.AsMap())) {
      subscribe(VendorInstance, tds::kModeResubscribe1, tds::kModeResubscribe2, market.c_str(),
                list.c_str());
      ++marketsAsked;
    }
  }
  Diagnostics.Resubscribed(CurrentRole(), instruments, marketsAsked);
  RunPendingReconnects();  // asked for by the vendor inside TdsSubScribe
}
