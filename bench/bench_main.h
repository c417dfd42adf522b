// The main of every Google Benchmark program here: runs the registered benchmarks with
// the usual console table, then prints one line "figure <counter> <median>" for every
// counter the benchmarks set, the median over the repetitions. bench/run reads those
// lines. A benchmark that fails (SkipWithError) prints no figure.
#ifndef ZIDIDIRERA_BENCH_BENCH_MAIN_H_
#define ZIDIDIRERA_BENCH_BENCH_MAIN_H_

namespace bench {

// Runs what the command line selects; 0, or 1 when a flag is unknown or a benchmark
// failed.
int RunBenchmarks(int argc, char** argv);

// Prints one figure line; for programs that measure without Google Benchmark.
void PrintFigure(const char* name, double value);

}  // namespace bench

#endif  // ZIDIDIRERA_BENCH_BENCH_MAIN_H_
