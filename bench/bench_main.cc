/*
 * Runs the registered benchmarks through a console reporter that also gathers their counters by
 * name, then prints one figure per name once the table is complete. A run that reports an error
 * adds no values and makes the exit status 1. Since values are keyed by counter name alone,
 * benchmarks that share a name would be merged into one figure.
 */
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

// The console table, plus every counter of every repetition kept for the figures.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  FigureReporter() : ConsoleReporter(OO_Tabular) {}  // no colours: the output is read
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        m_failed = true;
        continue;
      }
      for (const auto& [name, counter] : run.counters) {
        if (run.run_type == Run::RT_Iteration) {
          m_repetitions[name].push_back(counter.value);
        } else if (run.aggregate_name == "median") {
          m_medians[name] = counter.value;
        }
      }
    }
  }

  void PrintFigures() const {
    for (const auto& [name, values] : m_repetitions) {
      auto median = m_medians.find(name);
      // The library reports a median aggregate only for repeated runs, so otherwise it is worked
      // out from the kept values.
      PrintFigure(name.c_str(), median != m_medians.end() ? median->second : Median(values));
    }
  }

  bool Failed() const { return m_failed; }

 private:
  // Takes a copy, so sorting leaves the kept order alone; values must not be empty. {3, 1, 10, 2}
  // gives (2 + 3) / 2 = 2.5.
  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> m_repetitions;
  std::map<std::string, double> m_medians;
  bool m_failed = false;
};

}  // namespace

int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is unknown.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  reporter.PrintFigures();
  return reporter.Failed() ? 1 : 0;
}

void PrintFigure(const char* name, double value) {
  std::printf("figure %s %.6g\n", name, value);
  std::fflush(stdout);
}

}  // namespace bench
