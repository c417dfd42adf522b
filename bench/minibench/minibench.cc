// minibench's runner, statistics, console output and flags (see benchmark/benchmark.h).
#include <benchmark/benchmark.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

namespace benchmark {
namespace {

constexpr IterationCount kMaxIterations = 1000000000;

struct Flags {
  int repetitions = 1;
  double minTime = 0.5;  // seconds
  std::string filter = ".";
};

Flags& TheFlags() {
  static Flags flags;
  return flags;
}

std::vector<std::unique_ptr<internal::Benchmark>>& Registry() {
  static auto* registry = new std::vector<std::unique_ptr<internal::Benchmark>>();
  return *registry;
}

int64_t RealNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of the calling thread.
int64_t CpuNs() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 100;  // 100 ns units
#else
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

double FinishedValue(const Counter& counter, IterationCount iterations, double seconds) {
  double v = counter.value;
  if (counter.flags & Counter::kIsRate) v /= seconds;
  if (counter.flags & Counter::kIsIterationInvariant) v *= static_cast<double>(iterations);
  if (counter.flags & Counter::kAvgIterations) v /= static_cast<double>(iterations);
  if (counter.flags & Counter::kInvert) v = 1.0 / v;
  return v;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sample standard deviation; 0 for fewer than two values.
double StdDev(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  const double mean = Mean(v);
  double sum = 0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

double Cv(const std::vector<double>& v) { return StdDev(v) / Mean(v); }

struct Statistic {
  const char* name;
  double (*compute)(const std::vector<double>&);
};
double MedianOf(const std::vector<double>& v) { return Median(v); }
constexpr Statistic kStatistics[] = {
    {"mean", Mean}, {"median", MedianOf}, {"stddev", StdDev}, {"cv", Cv}};

using Run = BenchmarkReporter::Run;

// The statistics over the runs that did not fail; none for fewer than two.
std::vector<Run> Aggregates(const std::vector<Run>& runs) {
  std::vector<const Run*> good;
  for (const Run& run : runs) {
    if (!run.error_occurred) good.push_back(&run);
  }
  std::vector<Run> aggregates;
  if (good.size() < 2) return aggregates;
  for (const Statistic& statistic : kStatistics) {
    Run aggregate;
    aggregate.run_name = good.front()->run_name;
    aggregate.run_type = Run::RT_Aggregate;
    aggregate.aggregate_name = statistic.name;
    aggregate.iterations = good.front()->iterations;
    aggregate.repetitions = good.front()->repetitions;
    std::vector<double> real, cpu;
    std::map<std::string, std::vector<double>> counters;
    for (const Run* run : good) {
      real.push_back(run->real_accumulated_time);
      cpu.push_back(run->cpu_accumulated_time);
      for (const auto& [name, counter] : run->counters) counters[name].push_back(counter.value);
    }
    aggregate.real_accumulated_time = statistic.compute(real);
    aggregate.cpu_accumulated_time = statistic.compute(cpu);
    for (const auto& [name, values] : counters) {
      const Counter& first = good.front()->counters.at(name);
      aggregate.counters[name] = Counter(statistic.compute(values), first.flags, first.oneK);
    }
    aggregates.push_back(aggregate);
  }
  return aggregates;
}

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  if (end == text) return false;
  if (*end == 's') ++end;
  return *end == '\0';
}

// Reads one flag; false when the argument is none of ours.
bool ReadFlag(const char* arg) {
  Flags& flags = TheFlags();
  double value = 0;
  auto fail = [arg]() {
    std::fprintf(stderr, "minibench: invalid value in %s\n", arg);
    std::exit(1);
  };
  if (std::strncmp(arg, "--benchmark_repetitions=", 24) == 0) {
    if (!ParseNumber(arg + 24, value) || value < 1) fail();
    flags.repetitions = static_cast<int>(value);
  } else if (std::strncmp(arg, "--benchmark_min_time=", 21) == 0) {
    if (!ParseNumber(arg + 21, value) || value < 0) fail();
    flags.minTime = value;
  } else if (std::strncmp(arg, "--benchmark_filter=", 19) == 0) {
    flags.filter = arg + 19;
  } else {
    return false;
  }
  return true;
}

void PrintHelp(const char* program) {
  std::printf(
      "%s [--benchmark_filter=REGEX] [--benchmark_repetitions=N] "
      "[--benchmark_min_time=SECONDS]\n"
      "  runs the benchmarks whose names REGEX finds (all by default; a leading '-' runs\n"
      "  the others), N times each (default 1), each run at least SECONDS long unless its\n"
      "  iterations are fixed (default 0.5). minibench, a stand-in for Google Benchmark.\n",
      program);
}

bool Selected(const std::string& name) {
  std::string filter = TheFlags().filter;
  bool negate = false;
  if (!filter.empty() && filter[0] == '-') {
    negate = true;
    filter.erase(0, 1);
  }
  if (filter.empty() || filter == "all") filter = ".";
  try {
    return std::regex_search(name, std::regex(filter)) != negate;
  } catch (const std::regex_error&) {
    std::fprintf(stderr, "minibench: invalid --benchmark_filter: %s\n", TheFlags().filter.c_str());
    std::exit(1);
  }
}

}  // namespace

State::Iterator State::begin() {
  m_timing = true;
  m_startCpuNs = CpuNs();
  m_startRealNs = RealNs();
  return Iterator(this);
}

void State::Finish() {
  if (!m_timing) return;
  const int64_t real = RealNs();
  const int64_t cpu = CpuNs();
  m_timing = false;
  m_realSeconds = static_cast<double>(real - m_startRealNs) * 1e-9;
  m_cpuSeconds = static_cast<double>(cpu - m_startCpuNs) * 1e-9;
  if (!m_skipped) m_done = max_iterations;
}

void State::SkipWithError(const char* message) {
  m_skipped = true;
  m_error = message != nullptr ? message : "";
}

namespace internal {

Benchmark* Benchmark::UseRealTime() {
  m_realTime = true;
  return this;
}
Benchmark* Benchmark::Iterations(IterationCount n) {
  m_iterations = n;
  return this;
}
Benchmark* Benchmark::Repetitions(int n) {
  m_repetitions = n;
  return this;
}
Benchmark* Benchmark::Setup(Hook setup) {
  m_setup = setup;
  return this;
}
Benchmark* Benchmark::Teardown(Hook teardown) {
  m_teardown = teardown;
  return this;
}

// Runs one benchmark's repetitions and reports them.
class Runner {
 public:
  explicit Runner(const Benchmark& benchmark) : m_b(benchmark) {}

  std::string Name() const {
    std::string name = m_b.m_name;
    if (m_b.m_iterations > 0) name += "/iterations:" + std::to_string(m_b.m_iterations);
    if (m_b.m_repetitions > 0) name += "/repeats:" + std::to_string(m_b.m_repetitions);
    if (m_b.m_realTime) name += "/real_time";
    return name;
  }

  void RunAndReport(BenchmarkReporter& reporter) {
    const int repetitions = m_b.m_repetitions > 0 ? m_b.m_repetitions : TheFlags().repetitions;
    IterationCount iterations = m_b.m_iterations > 0 ? m_b.m_iterations : 1;
    std::vector<Run> runs;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
      // The first repetition finds the iteration count; the others run it again.
      for (;;) {
        Run run = RunOnce(iterations);
        if (repetition > 0 || m_b.m_iterations > 0 || Significant(run)) {
          run.repetition_index = repetition;
          run.repetitions = repetitions;
          runs.push_back(run);
          break;
        }
        iterations = Predict(run);
      }
    }
    reporter.ReportRuns(runs);
    const std::vector<Run> aggregates = Aggregates(runs);
    if (!aggregates.empty()) reporter.ReportRuns(aggregates);
  }

 private:
  double Seconds(const Run& run) const {
    return m_b.m_realTime ? run.real_accumulated_time : run.cpu_accumulated_time;
  }

  bool Significant(const Run& run) const {
    const double minTime = TheFlags().minTime;
    return run.error_occurred || run.iterations >= kMaxIterations || Seconds(run) >= minTime ||
           run.real_accumulated_time >= 5 * minTime;
  }

  // 1.4 times the count that would have reached the minimum time, at most ten times the
  // last count while the last run was under a tenth of it, at least one more.
  IterationCount Predict(const Run& run) const {
    const double minTime = TheFlags().minTime;
    const double seconds = Seconds(run);
    double multiplier = minTime * 1.4 / std::max(seconds, 1e-9);
    if (seconds / minTime <= 0.1) multiplier = 10.0;
    const double last = static_cast<double>(run.iterations);
    const auto next =
        static_cast<IterationCount>(std::llround(std::max(multiplier * last, last + 1)));
    return std::min(next, kMaxIterations);
  }

  Run RunOnce(IterationCount iterations) const {
    State state(iterations);
    if (m_b.m_setup != nullptr) m_b.m_setup(state);
    m_b.m_function(state);
    if (m_b.m_teardown != nullptr) m_b.m_teardown(state);
    Run run;
    run.run_name = Name();
    run.iterations = state.iterations();
    run.error_occurred = state.m_skipped;
    run.error_message = state.m_error;
    if (!state.m_skipped && state.iterations() != iterations) {
      run.error_occurred = true;
      run.error_message = "the benchmark did not run its loop";
    }
    if (run.error_occurred) {
      run.iterations = iterations;  // what the next count is predicted from
      return run;
    }
    run.real_accumulated_time = state.m_realSeconds;
    run.cpu_accumulated_time = state.m_cpuSeconds;
    for (const auto& [name, counter] : state.counters) {
      Counter finished = counter;
      finished.value = FinishedValue(counter, run.iterations, Seconds(run));
      run.counters[name] = finished;
    }
    return run;
  }

  const Benchmark& m_b;
};

}  // namespace internal

internal::Benchmark* RegisterBenchmark(const char* name, internal::Benchmark::Function function) {
  Registry().push_back(std::make_unique<internal::Benchmark>(name, function));
  return Registry().back().get();
}

double BenchmarkReporter::Run::GetAdjustedRealTime() const {
  return real_accumulated_time * 1e9 / static_cast<double>(std::max<IterationCount>(iterations, 1));
}

double BenchmarkReporter::Run::GetAdjustedCPUTime() const {
  return cpu_accumulated_time * 1e9 / static_cast<double>(std::max<IterationCount>(iterations, 1));
}

void ConsoleReporter::ReportRuns(const std::vector<Run>& runs) {
  if (!m_printedHeader) {
    std::printf("%-52s %15s %15s %12s %s\n", "Benchmark", "Time", "CPU", "Iterations",
                (m_options & OO_Tabular) != 0 ? "UserCounters" : "");
    m_printedHeader = true;
  }
  for (const Run& run : runs) {
    const std::string name = run.benchmark_name();
    if (run.error_occurred) {
      std::printf("%-52s ERROR OCCURRED: '%s'\n", name.c_str(), run.error_message.c_str());
      continue;
    }
    const bool cv = run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv";
    // A cv's times are ratios, shown in per cent.
    const double scale = cv ? 100.0 * static_cast<double>(run.iterations) / 1e9 : 1.0;
    const char* unit = cv ? " %" : "ns";
    std::printf("%-52s %12.1f %s %12.1f %s %12lld", name.c_str(), run.GetAdjustedRealTime() * scale,
                unit, run.GetAdjustedCPUTime() * scale, unit,
                static_cast<long long>(run.run_type == Run::RT_Aggregate ? run.repetitions
                                                                         : run.iterations));
    for (const auto& [counter, value] : run.counters) {
      std::printf(" %s=%.6g", counter.c_str(), value.value);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void Initialize(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintHelp(argv[0]);
      std::exit(0);
    }
    if (!ReadFlag(argv[i])) argv[kept++] = argv[i];
  }
  *argc = kept;
}

bool ReportUnrecognizedArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::fprintf(stderr, "%s: error: unrecognized command-line flag: %s\n", argv[0], argv[i]);
  }
  return argc > 1;
}

size_t RunSpecifiedBenchmarks() {
  ConsoleReporter reporter;
  return RunSpecifiedBenchmarks(&reporter);
}

size_t RunSpecifiedBenchmarks(BenchmarkReporter* reporter) {
  std::fprintf(stderr, "minibench (a stand-in for Google Benchmark): %d repetitions, %g s\n",
               TheFlags().repetitions, TheFlags().minTime);
  size_t ran = 0;
  for (const auto& benchmark : Registry()) {
    internal::Runner runner(*benchmark);
    if (!Selected(runner.Name())) continue;
    runner.RunAndReport(*reporter);
    ++ran;
  }
  reporter->Finalize();
  return ran;
}

void Shutdown() {}

}  // namespace benchmark
