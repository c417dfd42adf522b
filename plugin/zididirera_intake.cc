// Request intake: takes a data request's type and code text, resolves every code to
// its market and hands the request to the handler of its type. On the host's threads.
#include <string>
#include <string_view>

#include "plugin/zididirera.h"
#include "queue/queue_items.h"
#include "vendor/instrument_text.h"

namespace {

// The code text's tokens: split at ",", no empty token, order and blanks kept.
template <typename Visit>
void ForEachToken(std::string_view text, Visit visit) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) visit(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// The tokens that name no single instrument (instrument::IsCodeToken): how many, and
// the first, for the log.
struct RefusedTokens {
  std::size_t count = 0;
  std::string first;
};

RefusedTokens Refused(std::string_view text) {
  RefusedTokens refused;
  ForEachToken(text, [&](std::string_view token) {
    if (instrument::IsCodeToken(token)) return;
    if (refused.count++ == 0) refused.first = std::string(token);
  });
  return refused;
}

std::string CodeText(const CUIData& params) {
  for (const char* key : {"codeID", "code", "stock_code"}) {
    std::string text = params.GetDataString(key);
    if (!text.empty()) return text;
  }
  return std::string();
}

}  // namespace

// A request that ends in nothing says why in the log, and so does one with codes
// refused. One whose codes all failed to resolve still reaches its handler, which may
// log in.
int CZiDidiRera::OnHqSendDatafeed(const char* /*source*/, CUIData& message) {
  using diagnostics::Ignored;
  if (VendorModule == nullptr || VendorInstance == 0) {
    Diagnostics.MessageIgnored(Ignored::kNoVendor, message);
    return -1;
  }
  CUIData params;
  if (!ExtractParams(message, params)) {
    Diagnostics.MessageIgnored(Ignored::kNoParams, message);
    return -1;
  }
  const long requestType = message.GetDataLong("REQTYPE");
  const std::string codeText = CodeText(params);
  if (codeText.empty()) {
    Diagnostics.MessageIgnored(Ignored::kNoCodes, message);
    return -1;
  }
  const RefusedTokens refused = Refused(codeText);
  if (refused.count > 0) Diagnostics.CodesRefused(message, refused.count, refused.first);
  CodeMarketMap codes = BuildCodeMarketMap(codeText);
  auto handler = RequestHandlerMap.find(static_cast<int>(requestType));
  if (handler == RequestHandlerMap.end() || handler->first != requestType) {
    Diagnostics.MessageIgnored(Ignored::kUnknownType, message);
    return 0;
  }
  if (codes.empty()) {
    Diagnostics.MessageIgnored(Ignored::kNoCodeResolved, message);
  } else {
    Diagnostics.Request(message, codes);
  }
  handler->second(message, codes);
  return 0;
}

bool CZiDidiRera::ExtractParams(CUIData& message, CUIData& params) {
  CQueueTaskItem task(message);
  CQueueSendItem request(task);
  return request.GetDataShared("Params", params);
}

// Against the code lists current when the request came: a login may publish new ones
// meanwhile, and the request does not wait for it.
CodeMarketMap CZiDidiRera::BuildCodeMarketMap(const std::string& codeText) {
  const std::shared_ptr<const CodeListSet> lists = CurrentCodeLists();
  CodeMarketMap codes;
  ForEachToken(codeText, [&](std::string_view text) {
    // A separator inside a code would make the vendor's list name other instruments
    // than the subscriptions keep; such a token is left out, the rest goes on.
    if (!instrument::IsCodeToken(text)) return;
    std::string token(text);
    std::string market = ResolveMarketIn(*lists, token);
    if (market.empty()) return;
    instrument::AppendToList(codes[market], token);
  });
  for (auto& entry : codes) instrument::CloseList(entry.second);
  return codes;
}

std::string CZiDidiRera::ResolveMarket(std::string& code) {
  return ResolveMarketIn(*CurrentCodeLists(), code);
}

std::string CZiDidiRera::ResolveMarketIn(const CodeListSet& lists, std::string& code) const {
  std::string_view bare, number;
  if (!instrument::SplitNumbered(code, &bare, &number)) {
    return lists.CodeListIndex.MarketOf(lists.CodeListMap, code);
  }
  const auto market = MarketByNumber.find(std::string(number));
  code.resize(bare.size());
  return market == MarketByNumber.end() ? std::string() : market->second;
}
