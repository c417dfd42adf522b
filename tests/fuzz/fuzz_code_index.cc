// Arbitrary code lists and codes: the code index, in both its forms, must answer as the
// plain search does.
// Input: texts separated by 0xFF; the first five are code lists of five markets, the
// rest are codes looked up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vendor/code_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  static const char* const kMarkets[] = {"USHA", "USHB", "USHD", "USZA", "USZB"};
  vendor::CodeLists lists;
  size_t next = 0;
  for (const char* market : kMarkets) {
    lists[market] = next < parts.size() ? parts[next] : std::string();
    ++next;
  }
  vendor::CodeIndex index;
  index.Build(lists);
  vendor::CodeIndex sorted(0);  // the form of lists with too many substrings
  sorted.Build(lists);
  for (; next < parts.size(); ++next) {
    const std::string plain = vendor::PlainMarketOf(lists, parts[next]);
    if (index.MarketOf(lists, parts[next]) != plain) std::abort();
    if (sorted.MarketOf(lists, parts[next]) != plain) std::abort();
  }
  return 0;
}
