// Markets and code lists: the code lists are fetched by a login, under LoginLock, and
// published whole for the intake; the number tables are fixed at construction and read
// from any thread.
#include <memory>
#include <utility>

#include "plugin/zididirera.h"
#include "vendor/markets.h"

// Built aside from the published lists, which readers go on using meanwhile; a market
// the vendor answers null for keeps its earlier text.
void CZiDidiRera::FetchCodeLists() {
  auto getCodelist = FindVendorFunction<TdsGetCodelistFn>(tds::kGetCodelist);
  if (getCodelist == nullptr) return;
  auto fetched = std::make_shared<CodeListSet>();
  fetched->CodeListMap = CurrentCodeLists()->CodeListMap;
  bool complete = true;
  for (auto& [market, text] : fetched->CodeListMap) {
    int32_t count = 0;
    const char* list = getCodelist(VendorInstance, market.c_str(), &count);
    if (list != nullptr) {
      text.assign(list);
    } else {
      complete = false;
    }
  }
  fetched->CodeListIndex.Build(fetched->CodeListMap);
  {
    SectionGuard guard(CodeListLock);
    CodeLists = std::move(fetched);
  }
  CodeListsComplete = complete;
}

std::shared_ptr<const CZiDidiRera::CodeListSet> CZiDidiRera::CurrentCodeLists() {
  SectionGuard guard(CodeListLock);
  return CodeLists;
}

std::string CZiDidiRera::MarketCodeToNumber(const std::string& marketCode) const {
  auto it = NumberByMarket.find(marketCode);
  return it == NumberByMarket.end() ? std::string() : it->second;
}
