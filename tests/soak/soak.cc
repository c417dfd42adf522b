// The soak: the shipped plug-in and the simulated vendor in one process for a given
// time, with host threads sending requests and bad input, the vendor streaming fast with
// bursts, dropping the connection and refusing logins; then the checks, and the unload
// of the plug-in while the vendor still pushes.
//
//   zididirera_soak [--seconds N | --hours H] [--threads N] [--rate R] [--burst B] [--seed S]
//                   [--late-ms M] [--per-market N] [--in-process]
//
// The rate defaults to what the build keeps up with (build_load.h: an unoptimised or a
// sanitizer build runs the vendor slower); the other settings are the same in every build.
// ZIDIDIRERA_SOAK_SECONDS, when set, replaces the time given. The run happens in a child
// process of this program, so that a crash or a sanitizer report is counted as one and
// the figures are still printed (--in-process runs it here). The last line begins with
// "soak:" and gives every figure as name=value; the exit code is 0 only when every check
// held.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "platform/platform.h"
#include "tests/soak/soak_run.h"
#include "tests/support/exit_status.h"

namespace {

constexpr int kChecksFailed = 2;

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
    if (arg == "--child" && next != nullptr) {
      call->figuresPath = next;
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
  return true;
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

// Runs the soak here; returns 0, or kChecksFailed.
int RunHere(const Invocation& call) {
  const soak::Options& o = call.options;
  std::printf(
      "soak-start: seconds=%lld seed=%llu threads=%d build=%s rate=%d burst=%d "
      "late_limit_ms=%lld\n",
      static_cast<long long>(o.seconds), static_cast<unsigned long long>(o.seed), o.threads,
      soak::kBuild, o.rate, o.burst, static_cast<long long>(o.lateMs));
  std::printf(
      "soak-load: build %s: the vendor runs at %d/%d updates/s, bursts at %dx; a quote "
      "is late %lld ms (flush) + %lld ms (margin) after an unsubscription, as in "
      "every build\n",
      soak::kBuild, soak::kNativeRate, soak::kRateDivisor, soak::kBurstFactor,
      static_cast<long long>(soak::kFlushMs), static_cast<long long>(soak::kLateMarginMs));
  std::fflush(stdout);
  soak::CSoakRun run(call.options);
  std::string why;
  bool passed = false;
  std::string line;
  if (run.Setup(&why)) {
    run.Run();
    run.Finish();
    run.Unload();
    line = run.Figures(&passed).Line();
  } else {
    line = "checks=fail:setup";
    std::printf("soak-first-fault: %s\n", why.c_str());
  }
  if (!call.figuresPath.empty()) std::ofstream(call.figuresPath, std::ios::binary) << line;
  if (call.figuresPath.empty()) {
    std::printf("soak: %s crashes=0\n", line.c_str());  // alive to print it
  } else {
    std::printf("figures: %s\n", line.c_str());
  }
  std::fflush(stdout);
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
    std::fprintf(
        stderr,
        "usage: zididirera_soak [--seconds N | --hours H] [--threads N] "
        "[--rate R] [--burst B] [--seed S] [--late-ms M] [--per-market N] [--in-process]\n");
    return 2;
  }
  if (call.inProcess || !call.figuresPath.empty()) return RunHere(call);
  return RunChild(call);
}
