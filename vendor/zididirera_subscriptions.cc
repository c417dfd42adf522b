// Subscriptions: who wants which instrument, and what the vendor is told to push.
// Every reader and writer of SubscriptionMap holds SubscriptionLock, also across the
// vendor calls, so the vendor sees the calls of one request together.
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
  UnsubscribeLocked(message, codes);
  RunPendingReconnects();  // asked for by the vendor inside TdsSubScribe
}

void CZiDidiRera::SubscribeLocked(CUIData& message, CodeMarketMap& codes) {
  VendorLockGuard guard(SubscriptionLock);
  const std::string subscriber = message.GetDataString("From");
  for (const auto& [market, list] : codes) {
    auto subscribe = FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe);
    if (subscribe == nullptr) continue;
    for (const std::string& code : SplitCodeList(list)) {
      SubscribersOf(instrument::Key(code, market)).insert(subscriber);
    }
    subscribe(VendorInstance, tds::kModeSubscribe1, tds::kModeSubscribe2, market.c_str(),
              list.c_str());
  }
}

void CZiDidiRera::UnsubscribeLocked(CUIData& message, CodeMarketMap& codes) {
  VendorLockGuard guard(SubscriptionLock);
  const std::string subscriber = message.GetDataString("From");
  for (const auto& [market, list] : codes) {
    auto subscribe = FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe);
    if (subscribe == nullptr) continue;
    for (const std::string& code : SplitCodeList(list)) {
      auto entry = SubscriptionMap.find(instrument::Key(code, market));
      if (entry != SubscriptionMap.end()) {
        // The client's stored quote goes too, or the response thread would re-send it.
        if (entry->second.erase(subscriber) > 0) SubscribersLeft(entry->first, subscriber);
        if (!entry->second.empty()) continue;
      }
      const std::string single =
          instrument::BracketedList(std::initializer_list<std::string>{code});
      subscribe(VendorInstance, tds::kModeUnsubscribe1, tds::kModeUnsubscribe2, market.c_str(),
                single.c_str());
    }
  }
}

void CZiDidiRera::ResubscribeAll() {
  auto subscribe = FindVendorFunction<TdsSubScribeFn>(tds::kSubScribe);
  if (subscribe == nullptr) return;
  {
    VendorLockGuard guard(SubscriptionLock);
    for (const auto& [market, list] : BuildResubscribeLists(SubscriptionMap.AsMap())) {
      subscribe(VendorInstance, tds::kModeResubscribe1, tds::kModeResubscribe2, market.c_str(),
                list.c_str());
    }
  }
  RunPendingReconnects();  // asked for by the vendor inside TdsSubScribe
}
