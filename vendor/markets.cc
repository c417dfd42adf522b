// Markets and code lists: the code lists are fetched after each login, under LoginLock;
// the number tables are fixed at construction and read from any thread.
#include "vendor/markets.h"

#include "plugin/zididirera.h"

void CZiDidiRera::FetchCodeLists() {
  auto getCodelist = FindVendorFunction<TdsGetCodelistFn>(tds::kGetCodelist);
  if (getCodelist == nullptr) return;
  for (auto& [market, text] : CodeListMap) {
    int32_t count = 0;
    const char* list = getCodelist(VendorInstance, market.c_str(), &count);
    if (list != nullptr) text.assign(list);
  }
  CodeListIndex.Build(CodeListMap);
}

std::string CZiDidiRera::MarketCodeToNumber(const std::string& marketCode) const {
  auto it = NumberByMarket.find(marketCode);
  return it == NumberByMarket.end() ? std::string() : it->second;
}
