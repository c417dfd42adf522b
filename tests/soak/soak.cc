// The soak: the shipped plug-in and the simulated vendor in one process for a given
// time, with host threads sending requests and bad input, the vendor streaming fast with
// bursts, dropping the connection and refusing logins, and in phases with the faults of
// fault_phases.h (slow logins, subscriptions and snapshots, connection callbacks from
// inside the vendor's calls and from another thread while a login result is released, a
// second vendor thread pushing, a host whose callback is slow now and then); then the
// checks, and the unload of the plug-in while the vendor still pushes.
//
//   zididirera_soak [--seconds N | --hours H] [--threads N] [--rate R] [--burst B] [--seed S]
//                   [--late-ms M] [--per-market N] [--faults all|none|F,F...]
//                   [--strict-slow-calls] [--in-process]
//
// The rate defaults to what the build keeps up with (build_load.h: an unoptimised or a
// sanitizer build runs the vendor slower); the other settings are the same in every build.
// --faults names the phased faults to run (slow-login, inside-callbacks, second-pusher,
// slow-host, slow-subscribe, slow-snapshot, free-callbacks; default all).
// ZIDIDIRERA_SOAK_SECONDS and ZIDIDIRERA_SOAK_FAULTS, when set, replace the time and the
// faults given.
//
// Besides its other checks, the run times every push callback of the vendor and a status
// request every quarter second: push_max_ms and status_max_ms, the longest of each
// outside the windows of slow vendor calls, must stay within push_limit_ms and
// status_limit_ms; inside those windows (push_max_slow_ms, status_max_slow_ms) they must
// too, since the push path and the status wait for no vendor call made on another
// thread. ZIDIDIRERA_SOAK_STRICT_SLOW_CALLS=0 only reports them there (a plug-in known
// to wait, for comparison); --strict-slow-calls is the default. The run happens in a child process
// of this program, so that a crash or a sanitizer report is counted as one and the figures are
// still printed (--in-process runs it here); a run that hangs (a call into the plug-in
// that does not return, or the run far past its time) ends with its figures so far and
// the check "hang". The last line begins with "soak:" and gives every figure as
// name=value; the exit code is 0 only when every check held.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/soak/soak_run.h"
#include "tests/support/exit_status.h"

namespace {

constexpr int kChecksFailed = 2;
// Past its time by this much, a run hangs: the end of a run (the last login, the stream
// until fresh, the comparison, the unload) takes under a minute at worst.
constexpr uint64_t kHangGraceMs = 150000;

struct Invocation {
  soak::Options options;
  bool inProcess = false;
  std::string figuresPath;  // set in the child
};

bool ParseNumber(const char* text, int64_t* value) {
  if (text == nullptr) return false;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || parsed < 0) return false;
  *value = parsed;
  return true;
}

bool ParseArguments(int argc, char** argv, Invocation* call) {
  soak::Options& o = call->options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    int64_t n = 0;
    if (arg == "--in-process") {
      call->inProcess = true;
      continue;
    }
    if (arg == "--strict-slow-calls") {
      o.strictSlowCalls = true;
      continue;
    }
    if (arg == "--child" && next != nullptr) {
      call->figuresPath = next;
    } else if (arg == "--faults" && next != nullptr) {
      if (!soak::ParseFaults(next, &o.faults)) return false;
    } else if (!ParseNumber(next, &n)) {
      return false;
    } else if (arg == "--seconds") {
      o.seconds = n;
    } else if (arg == "--hours") {
      o.seconds = n * 3600;
    } else if (arg == "--threads" && n > 0 && n <= 64) {
      o.threads = static_cast<int>(n);
    } else if (arg == "--rate" && n <= 1000000) {
      o.rate = static_cast<int>(n);
    } else if (arg == "--burst" && n >= 1 && n <= 1000) {
      o.burst = static_cast<int>(n);
    } else if (arg == "--seed") {
      o.seed = static_cast<uint64_t>(n);
    } else if (arg == "--late-ms") {
      o.lateMs = n;
    } else if (arg == "--per-market" && n >= 2 && n <= 200) {
      o.perMarket = static_cast<std::size_t>(n);
    } else {
      return false;
    }
    ++i;
  }
  int64_t seconds = 0;
  if (ParseNumber(std::getenv("ZIDIDIRERA_SOAK_SECONDS"), &seconds)) o.seconds = seconds;
  const char* strict = std::getenv("ZIDIDIRERA_SOAK_STRICT_SLOW_CALLS");
  if (strict != nullptr) o.strictSlowCalls = std::string(strict) != "0";
  const char* faults = std::getenv("ZIDIDIRERA_SOAK_FAULTS");
  return faults == nullptr || soak::ParseFaults(faults, &o.faults);
}

// Reads in blocks: g++ 12 at -O2 takes an istreambuf_iterator range for a null dereference.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  char block[4096];
  while (file.read(block, sizeof block) || file.gcount() > 0) {
    text.append(block, static_cast<std::size_t>(file.gcount()));
  }
  return text;
}

// Writes the last line of a run here: to the parent's file in a child, else to stdout.
// Once only, whether the run or the watchdog gets there first.
class CReport {
 public:
  explicit CReport(const std::string& figuresPath) : m_figuresPath(figuresPath) {}

  bool Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_written) return false;
    m_written = true;
    if (m_figuresPath.empty()) {
      std::printf("soak: %s crashes=0\n", line.c_str());  // alive to print it
    } else {
      std::ofstream(m_figuresPath, std::ios::binary) << line;
      std::printf("figures: %s\n", line.c_str());
    }
    std::fflush(stdout);
    return true;
  }

 private:
  const std::string m_figuresPath;
  std::mutex m_mutex;
  bool m_written = false;
};

// Ends the process with a report when the run hangs, which a deadlock in the plug-in
// would otherwise show only as the test's time running out, without figures. The process
// ends without its exit handlers: the threads that hang would hold them up as well.
class CWatchdog {
 public:
  CWatchdog(const soak::CSoakRun& run, const soak::Options& options, CReport& report)
      : m_run(run), m_options(options), m_report(report) {
    m_startMs = platform::MonotonicMs();
    m_deadline = m_startMs + static_cast<uint64_t>(options.seconds) * 1000u + kHangGraceMs;
    m_thread = std::thread([this] { Watch(); });
  }
  ~CWatchdog() {
    m_done.store(true);
    m_thread.join();
  }
  CWatchdog(const CWatchdog&) = delete;
  CWatchdog& operator=(const CWatchdog&) = delete;

 private:
  void Watch() {
    while (!m_done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::string hang = m_run.Hang();
      if (hang.empty() && platform::MonotonicMs() >= m_deadline) hang = "the run past its time";
      if (!hang.empty()) Fire(hang);
    }
  }

  void Fire(const std::string& hang) {
    std::printf("soak-first-fault: hang in %s: %s\n", m_run.Stage(), hang.c_str());
    soak::CFigures f;
    f.Add("seconds", static_cast<int64_t>((platform::MonotonicMs() - m_startMs) / 1000));
    f.Add("build", soak::kBuild);
    f.Add("seed", static_cast<int64_t>(m_options.seed));
    f.Add("faults", soak::FaultNames(m_options.faults));
    f.Add("hang", m_run.Stage());
    f.Add("checks", "fail:hang");
    const std::string line = f.Line();
    if (m_report.Write(line)) std::_Exit(kChecksFailed);
  }

  const soak::CSoakRun& m_run;
  const soak::Options& m_options;
  CReport& m_report;
  uint64_t m_startMs = 0;
  uint64_t m_deadline = 0;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// Runs the soak here; returns 0, or kChecksFailed.
int RunHere(const Invocation& call) {
  const soak::Options& o = call.options;
  std::printf(
      "soak-start: seconds=%lld seed=%llu threads=%d build=%s rate=%d burst=%d "
      "late_limit_ms=%lld faults=%s host_wait_limit_ms=%lld slow_calls_checked=%d\n",
      static_cast<long long>(o.seconds), static_cast<unsigned long long>(o.seed), o.threads,
      soak::kBuild, o.rate, o.burst, static_cast<long long>(o.lateMs),
      soak::FaultNames(o.faults).c_str(), static_cast<long long>(soak::HostWaitLimitMs(o.faults)),
      o.strictSlowCalls ? 1 : 0);
  std::printf(
      "soak-load: build %s: the vendor runs at %d/%d updates/s, bursts at %dx; a quote "
      "is late %lld ms (flush) + %lld ms (margin) after an unsubscription, as in "
      "every build\n",
      soak::kBuild, soak::kNativeRate, soak::kRateDivisor, soak::kBurstFactor,
      static_cast<long long>(soak::kFlushMs), static_cast<long long>(soak::kLateMarginMs));
  std::fflush(stdout);
  CReport report(call.figuresPath);
  soak::CSoakRun run(call.options);
  std::string line;
  bool passed = false;
  {
    CWatchdog watchdog(run, o, report);
    std::string why;
    if (run.Setup(&why)) {
      run.Run();
      run.Finish();
      run.Unload();
      line = run.Figures(&passed).Line();
    } else {
      line = "checks=fail:setup";
      std::printf("soak-first-fault: %s\n", why.c_str());
    }
  }
  report.Write(line);
  return passed ? 0 : kChecksFailed;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs the soak in a child process of this program, which prints as it goes; then
// prints the child's figures with the count of crashes.
int RunChild(const Invocation& call) {
  static int here;
  const std::string folder = platform::ModuleFolderOf(&here);
  std::random_device entropy;
  const std::string figures = folder + "soak-figures-" + std::to_string(entropy()) + ".txt";
  std::remove(figures.c_str());
  const soak::Options& o = call.options;
  std::string command = Quoted(folder + ZDR_SOAK_FILE) + " --child " + Quoted(figures);
  command += " --seconds " + std::to_string(o.seconds) + " --threads " + std::to_string(o.threads);
  command += " --rate " + std::to_string(o.rate) + " --burst " + std::to_string(o.burst);
  command += " --seed " + std::to_string(o.seed);
  command +=
      " --late-ms " + std::to_string(o.lateMs) + " --per-market " + std::to_string(o.perMarket);
  command += " --faults " + soak::FaultNames(o.faults);
  if (o.strictSlowCalls) command += " --strict-slow-calls";
#if defined(_WIN32)
  command += " <NUL";
  command = "\"" + command + "\"";  // cmd /c drops the first and the last quote
#else
  command += " </dev/null";
#endif
  std::fflush(stdout);
  const int exitCode = testsupport::ExitStatusOf(std::system(command.c_str()));
  const std::string line = ReadFile(figures);
  std::remove(figures.c_str());
  // A child that checked and reported exits 0 or kChecksFailed; anything else died.
  const bool reported = line.find("checks=") != std::string::npos;
  const int crashes = reported && (exitCode == 0 || exitCode == kChecksFailed) ? 0 : 1;
  std::printf("soak: %s%schild_exit=%d crashes=%d\n", line.c_str(), line.empty() ? "" : " ",
              exitCode, crashes);
  return exitCode == 0 && crashes == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Invocation call;
  call.options.seed = std::random_device()() & 0xFFFFFFFFu;
  if (!ParseArguments(argc, argv, &call)) {
    std::fprintf(stderr,
                 "usage: zididirera_soak [--seconds N | --hours H] [--threads N] "
                 "[--rate R] [--burst B] [--seed S] [--late-ms M] [--per-market N] "
                 "[--faults all|none|F,F...] [--strict-slow-calls] [--in-process]\n"
                 "  F: slow-login, inside-callbacks, second-pusher, slow-host, slow-subscribe,\n"
                 "     slow-snapshot, free-callbacks\n");
    return 2;
  }
  if (call.inProcess || !call.figuresPath.empty()) return RunHere(call);
  return RunChild(call);
}
