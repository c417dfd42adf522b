// Markets and code lists: the code lists are fetched by a login, under LoginLock, and
// published whole for the intake; the number tables are fixed at construction and read
// from any thread.
#include <memory>
#include <utility>
#include <vector>

#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "vendor/instrument_text.h"
#include "vendor/markets.h"

// Built aside from the published lists, which readers go on using meanwhile; a market
// the vendor answers null for keeps its earlier text. The diagnostics get each market's
// count: the vendor's, or else the codes of its list; -1 where it gave none.
void CZiDidiRera::FetchCodeLists() {
  auto getCodelist = FindVendorFunction<TdsGetCodelistFn>(tds::kGetCodelist);
  if (getCodelist == nullptr) return;
  auto fetched = std::make_shared<CodeListSet>();
  fetched->CodeListMap = CurrentCodeLists()->CodeListMap;
  std::vector<diagnostics::MarketCount> counts;
  bool complete = true;
  for (auto& [market, text] : fetched->CodeListMap) {
    int32_t count = 0;
    const char* list = getCodelist(VendorInstance, market.c_str(), &count);
    if (list != nullptr) {
      text.assign(list);
      counts.push_back({market, count > 0 ? static_cast<long>(count)
                                          : static_cast<long>(instrument::SplitList(text).size())});
    } else {
      complete = false;
      counts.push_back({market, -1});
    }
  }
  fetched->CodeListIndex.Build(fetched->CodeListMap);
  {
    SectionGuard guard(CodeListLock);
    CodeLists = std::move(fetched);
  }
  CodeListsComplete = complete;
  Diagnostics.CodeListsFetched(CurrentRole(), counts);
}

std::shared_ptr<const CZiDidiRera::CodeListSet> CZiDidiRera::CurrentCodeLists() {
  SectionGuard guard(CodeListLock);
  return CodeLists;
}

std::string CZiDidiRera::MarketCodeToNumber(const std::string& marketCode) const {
  auto it = NumberByMarket.find(marketCode);
  return it == NumberByMarket.end() ? std::string() : it->second;
}
