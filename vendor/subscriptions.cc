// Subscriptions: who wants which instrument, and what the vendor is told to push.
// Every reader and writer of SubscriptionMap holds SubscriptionLock, also across the
// vendor calls, so the vendor sees the calls of one request together.
#include "plugin/zididirera.h"

namespace {

// For example "600000.USHA"; BuildResubscribeLists takes the key apart again.
std::string InstrumentKey(const std::string& code, const std::string& market) {
  return code + "." + market;
}

}  // namespace

// "(600000,600519)" gives both codes. Duplicates collapse in the set, and text not followed by ","
// or ")" is dropped.
std::set<std::string> CZiDidiRera::SplitCodeList(const std::string& codeList) {
  std::set<std::string> codes;
  std::string current;
  for (char c : codeList) {
    if (c == '(') continue;
    if (c == ',' || c == ')') {
      codes.insert(current);
      current.clear();
      if (c == ')') break;
    } else {
      current += c;
    }
  }
  return codes;
}

// Keys "600519.USHA" and "600000.USHA" become one entry, USHA with "(600000,600519)". Subscriber
// sets are not looked at, so instruments without clients are included.
CodeMarketMap CZiDidiRera::BuildResubscribeLists(
    const std::map<std::string, std::set<std::string>>& subscriptions) {
  std::map<std::string, std::set<std::string>> codesByMarket;
  for (const auto& entry : subscriptions) {
    // At the last ".": market codes hold none, while an instrument code may.
    const std::size_t dot = entry.first.rfind('.');
    // A key without a "." names no market to send it to.
    if (dot == std::string::npos) continue;
    codesByMarket[entry.first.substr(dot + 1)].insert(entry.first.substr(0, dot));
  }
  CodeMarketMap lists;
  for (const auto& [market, codes] : codesByMarket) {
    std::string list = "(";
    bool first = true;
    for (const std::string& code : codes) {
      if (!first) list += ',';
      list += code;
      first = false;
    }
    lists[market] = list + ")";
  }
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
      SubscribersOf(InstrumentKey(code, market)).insert(subscriber);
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
      auto entry = SubscriptionMap.find(InstrumentKey(code, market));
      if (entry != SubscriptionMap.end()) {
        // The client's stored quote goes too, or the response thread would re-send it.
        if (entry->second.erase(subscriber) > 0) SubscribersLeft(entry->first, subscriber);
        if (!entry->second.empty()) continue;
      }
      const std::string single = "(" + code + ")";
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
