#include "bench/bench_common.h"

#include <cstdio>

namespace bench {

std::atomic<int64_t> CountingHost::received{0};

int CountingHost::Send(const char* /*pluginName*/, CUIData* /*data*/) {
  // Relaxed order is enough, as the count publishes no other data.
  received.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

std::vector<std::string> SixDigitCodes(int first, int count) {
  std::vector<std::string> codes;
  codes.reserve(static_cast<std::size_t>(count));
  char code[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(code, sizeof code, "%06d", first + i);
    codes.emplace_back(code);
  }
  return codes;
}

std::string CodeText(const std::vector<std::string>& codes, const std::string& marketNumber) {
  std::string text;
  for (const std::string& code : codes) {
    if (!text.empty()) text += ',';
    text += code + ":" + marketNumber;
  }
  return text;
}

benchmark::Counter NanosecondsPer(double units) {
  // An inverted rate is elapsed seconds over the value, so 2 s for 1e9 units gives 2 / (1e9 *
  // 1e-9) = 2 ns.
  return benchmark::Counter(units * 1e-9,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace bench
