// What the benchmark programs share: a host that only counts, instrument codes and code
// texts, and counters of time per unit.
#ifndef ZIDIDIRERA_BENCH_BENCH_COMMON_H_
#define ZIDIDIRERA_BENCH_BENCH_COMMON_H_

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/norvale_base.h"
#include "zididirera/plugin_api.h"

namespace bench {

// A host callback that counts the messages it receives and keeps nothing. Safe for
// concurrent use.
struct CountingHost {
  static std::atomic<int64_t> received;
  static int Send(const char* pluginName, CUIData* data);
};

// `count` six-digit codes from `first` up: "600000", "600001", ...
std::vector<std::string> SixDigitCodes(int first, int count);

// "c1:17,c2:17,...": the codes with a market number, as a request names them.
std::string CodeText(const std::vector<std::string>& codes, const std::string& marketNumber);

// A counter whose value is nanoseconds per unit of work, `units` being the work done by
// all iterations of the benchmark (time is real time when the benchmark asks for it).
benchmark::Counter NanosecondsPer(double units);

}  // namespace bench

#endif  // ZIDIDIRERA_BENCH_BENCH_COMMON_H_
