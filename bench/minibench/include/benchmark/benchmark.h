// minibench: a stand-in for the part of Google Benchmark's API that the programs in
// bench/ use, for the Windows build, for which that library is not packaged. Same names
// and the same measuring rules, so that a program builds against either and reports the
// same figures:
//
// - a benchmark without Iterations() runs 1, then more iterations, each count predicted
//   from the last run (1.4 times what reaches --benchmark_min_time, at most ten times
//   the last count while a run is under a tenth of it), until a run lasts at least the
//   minimum time; further repetitions run that count again;
// - Setup and Teardown run around every run, outside the timed loop; the loop is timed
//   from its first iteration to its end, in real time and in the benchmark thread's CPU
//   time, and UseRealTime() picks real time for the counters and the iteration count;
// - counters are finished with the run's time (kIsRate, kInvert, ...); with two or more
//   repetitions the reporter also gets the mean, median, stddev and cv of every counter.
//
// One thread per benchmark; no arguments, ranges, fixtures or complexity. Flags:
// --benchmark_repetitions=N, --benchmark_min_time=S, --benchmark_filter=REGEX.
#ifndef ZIDIDIRERA_BENCH_MINIBENCH_BENCHMARK_H_
#define ZIDIDIRERA_BENCH_MINIBENCH_BENCHMARK_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace benchmark {

using IterationCount = int64_t;

// A user counter: a value and how the run's time and iterations turn it into the figure.
class Counter {
 public:
  enum Flags : uint32_t {
    kDefaults = 0,
    kIsRate = 1u << 0,                // divided by the run's seconds
    kIsIterationInvariant = 1u << 2,  // multiplied by the iterations
    kAvgIterations = 1u << 3,         // divided by the iterations
    kInvert = 1u << 31,               // inverted last
  };
  enum OneK { kIs1000 = 1000, kIs1024 = 1024 };

  Counter(double v = 0., Flags f = kDefaults, OneK k = kIs1000) : value(v), flags(f), oneK(k) {}
  operator double const&() const { return value; }
  operator double&() { return value; }

  double value;
  Flags flags;
  OneK oneK;
};

constexpr Counter::Flags operator|(Counter::Flags a, Counter::Flags b) {
  return static_cast<Counter::Flags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

using UserCounters = std::map<std::string, Counter>;

namespace internal {
class Runner;
}

// What a benchmark function gets: the timed loop, counters, and a way to fail. Only the
// thread that runs the benchmark touches it.
class State {
 public:
  struct __attribute__((unused)) Value {};

  // `for (auto _ : state)`: counts down the run's iterations; the timer starts at the
  // first and stops when the loop ends.
  class Iterator {
   public:
    Iterator() = default;
    explicit Iterator(State* state)
        : m_left(state->m_skipped ? 0 : state->max_iterations), m_state(state) {}
    Value operator*() const { return Value(); }
    Iterator& operator++() {
      --m_left;
      return *this;
    }
    bool operator!=(const Iterator&) const {
      if (__builtin_expect(m_left != 0, 1)) return true;
      m_state->Finish();
      return false;
    }

   private:
    IterationCount m_left = 0;
    State* m_state = nullptr;
  };

  Iterator begin();
  Iterator end() { return Iterator(); }

  // The run's iterations once the loop has ended; 0 before.
  IterationCount iterations() const { return m_done; }

  // Marks the run failed: it is reported with the message and left out of the
  // statistics. Before the loop, the loop runs no iteration.
  void SkipWithError(const char* message);
  bool error_occurred() const { return m_skipped; }

  const IterationCount max_iterations;
  UserCounters counters;

 private:
  friend class internal::Runner;
  explicit State(IterationCount iterations) : max_iterations(iterations) {}
  void Finish();

  bool m_skipped = false;
  std::string m_error;
  IterationCount m_done = 0;
  bool m_timing = false;
  int64_t m_startRealNs = 0;
  int64_t m_startCpuNs = 0;
  double m_realSeconds = 0;
  double m_cpuSeconds = 0;
};

namespace internal {

// A registered benchmark; the setters return it for chaining.
class Benchmark {
 public:
  using Function = void (*)(State&);
  using Hook = void (*)(const State&);

  Benchmark(std::string name, Function function) : m_name(std::move(name)), m_function(function) {}

  Benchmark* UseRealTime();
  Benchmark* Iterations(IterationCount n);
  Benchmark* Repetitions(int n);
  Benchmark* Setup(Hook setup);
  Benchmark* Teardown(Hook teardown);

 private:
  friend class Runner;
  std::string m_name;
  Function m_function;
  bool m_realTime = false;
  IterationCount m_iterations = 0;  // 0: grown to the minimum time
  int m_repetitions = 0;            // 0: the flag's
  Hook m_setup = nullptr;
  Hook m_teardown = nullptr;
};

}  // namespace internal

// Registers a benchmark; the registry keeps it for the process's lifetime.
internal::Benchmark* RegisterBenchmark(const char* name, internal::Benchmark::Function function);

#define MINIBENCH_CONCAT2(a, b) a##b
#define MINIBENCH_CONCAT(a, b) MINIBENCH_CONCAT2(a, b)
#define BENCHMARK(function)                                                                       \
  static ::benchmark::internal::Benchmark* MINIBENCH_CONCAT(minibench_registered_, __COUNTER__) = \
      ::benchmark::RegisterBenchmark(#function, function)

// Keeps `value` (and what the compiler knows it to point to) from being optimised away.
// A value that fits a register may stay in one; anything else is made to be in memory.
template <class T>
constexpr bool kFitsRegister = std::is_trivially_copyable<T>::value && sizeof(T) <= sizeof(T*);

template <class T>
inline __attribute__((always_inline)) void DoNotOptimize(T const& value) {
  if constexpr (kFitsRegister<T>) {
    asm volatile("" : : "r,m"(value) : "memory");
  } else {
    asm volatile("" : : "m"(value) : "memory");
  }
}
template <class T>
inline __attribute__((always_inline)) void DoNotOptimize(T& value) {
  if constexpr (kFitsRegister<T>) {
    asm volatile("" : "+m,r"(value) : : "memory");
  } else {
    asm volatile("" : "+m"(value) : : "memory");
  }
}
// Makes every pending store to memory happen here.
inline __attribute__((always_inline)) void ClobberMemory() { asm volatile("" : : : "memory"); }

// What a reporter receives.
class BenchmarkReporter {
 public:
  struct Run {
    enum RunType { RT_Iteration, RT_Aggregate };

    std::string benchmark_name() const {
      return run_type == RT_Aggregate ? run_name + "_" + aggregate_name : run_name;
    }
    // Seconds per iteration, in nanoseconds (aggregates: the statistic of those).
    double GetAdjustedRealTime() const;
    double GetAdjustedCPUTime() const;

    std::string run_name;
    RunType run_type = RT_Iteration;
    std::string aggregate_name;  // "mean", "median", "stddev", "cv"
    bool error_occurred = false;
    std::string error_message;
    IterationCount iterations = 1;  // of an aggregate: the repetitions it sums up
    int64_t repetition_index = 0;
    int64_t repetitions = 1;
    double real_accumulated_time = 0;  // seconds
    double cpu_accumulated_time = 0;
    UserCounters counters;
  };

  virtual ~BenchmarkReporter() = default;
  // One benchmark's repetitions, then (in a second call) its aggregates.
  virtual void ReportRuns(const std::vector<Run>& runs) = 0;
  virtual void Finalize() {}
};

// Prints one line per run to standard output.
class ConsoleReporter : public BenchmarkReporter {
 public:
  enum OutputOptions {
    OO_None = 0,
    OO_Color = 1,
    OO_Tabular = 2,
    OO_ColorTabular = OO_Color | OO_Tabular,
    OO_Defaults = OO_ColorTabular
  };
  explicit ConsoleReporter(OutputOptions options = OO_Defaults) : m_options(options) {}
  void ReportRuns(const std::vector<Run>& runs) override;

 private:
  OutputOptions m_options;
  bool m_printedHeader = false;
};

// Reads and removes the flags above from the command line; --help prints them and ends
// the process.
void Initialize(int* argc, char** argv);
// Reports what is left on the command line after argv[0]; true when anything is.
bool ReportUnrecognizedArguments(int argc, char** argv);
// Runs the benchmarks the filter selects, in the order of their registration, and
// returns how many ran.
size_t RunSpecifiedBenchmarks();
size_t RunSpecifiedBenchmarks(BenchmarkReporter* reporter);
void Shutdown();

}  // namespace benchmark

#endif  // ZIDIDIRERA_BENCH_MINIBENCH_BENCHMARK_H_
