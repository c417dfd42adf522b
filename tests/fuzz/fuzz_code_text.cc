// Arbitrary bytes as a request's code text, resolved against the simulator's full code
// lists. Every value of the map must be a bracketed list of codes that occur in the
// input, are not empty and hold no separator of the texts nor a NUL, and a market only
// appears when one of its codes resolved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CZiDidiRera& plugin = fuzzsupport::Plugin();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const CodeMarketMap codes = CZiDidiReraAccess::BuildCodeMarketMap(plugin, text);
  for (const auto& [market, list] : codes) {
    if (market.empty() || list.size() < 2 || list.front() != '(' || list.back() != ')') {
      std::abort();
    }
    std::size_t begin = 1;
    while (begin <= list.size() - 1) {
      std::size_t end = list.find(',', begin);
      if (end == std::string::npos || end > list.size() - 1) end = list.size() - 1;
      const std::string code = list.substr(begin, end - begin);
      if (code.empty() || code.find_first_of(std::string("():\0", 4)) != std::string::npos ||
          text.find(code) == std::string::npos) {
        std::abort();
      }
      begin = end + 1;
    }
  }
  return 0;
}
