/*
 * Reads the command line into HostOptions and breaks lists of codes into single codes.
 * ParseHostArgs deals with the plain flags itself and brings "--name value" and "--name=value" to
 * one form, which SetOption checks and stores. Parsing ends at the first error, with its text in
 * `error` and the options before it already stored. NormaliseCodes rests on SplitCodes, so both
 * agree on what separates codes.
 */
#include "host/args.h"

#include <cmath>
#include <cstdlib>

namespace host {
namespace {

// 365 days, 31536000 seconds; the limit itself is still accepted.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;

bool IsCodeSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

bool ParseSeconds(const std::string& text, double& out) {
  // strtod reads nothing from an empty text and leaves `end` on the terminator, so the test below
  // would pass it as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "5s" stops at the "s" and is refused. strtod also reads "inf"
  // and "nan", and a NaN would slip through both range comparisons, hence isfinite. `out` changes
  // only on success.
  if (*end != '\0' || !std::isfinite(value) || value < 0 || value > kMaxSeconds) return false;
  out = value;
  return true;
}

// Stores the value of one option; false with `error` set when the value is unusable.
bool SetOption(const std::string& name, const std::string& value, HostOptions& out,
               std::string& error) {
  if (name == "--plugin") {
    out.pluginPath = value;
    if (value.empty()) error = "--plugin needs a path";
  } else if (name == "--codes") {
    // Stored in normal form, so a value of separators alone, such as " , ", ends up empty and is
    // refused.
    out.codes = NormaliseCodes(value);
    if (out.codes.empty()) error = "--codes needs at least one code, such as 600000:17";
  } else if (name == "--client") {
    out.client = value;
    if (value.empty()) error = "--client needs a non-empty id";
  } else if (name == "--seconds") {
    if (!ParseSeconds(value, out.seconds)) {
      error = "--seconds needs a number of seconds (0 or more), not \"" + value + "\"";
    }
  }
  // Relies on `error` being empty on entry, which ParseHostArgs sees to before its loop.
  return error.empty();
}

// Must name the same options as SetOption: one missing here is refused as unknown, and one missing
// there would be accepted without effect.
bool TakesValue(const std::string& name) {
  return name == "--plugin" || name == "--codes" || name == "--client" || name == "--seconds";
}

}  // namespace

// `out` is not reset, so options not given keep the caller's values, and of an option given twice
// the last value counts.
bool ParseHostArgs(int argc, const char* const* argv, HostOptions& out, std::string& error) {
  error.clear();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after a flag, so a bad argument after "--help" still fails the call.
      out.help = true;
      continue;
    }
    if (arg == "--version") {
      out.version = true;
      continue;
    }
    if (arg == "--json") {
      out.json = true;
      continue;
    }
    if (arg == "--status") {
      out.status = true;
      continue;
    }
    if (arg == "--no-login") {
      out.noLogin = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    const std::size_t equals = arg.find('=');
    // The flags were compared whole above, so "--json=1" gets here, loses its "=1" and is refused
    // as an unknown option. Only the first "=" splits: "--plugin=a=b" gives the value "a=b".
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
      hasValue = true;
    }
    // Tested before a value is looked for, so an unknown option is reported as such even when it
    // comes last.
    if (!TakesValue(arg)) {
      error = arg.rfind('-', 0) == 0 ? "unknown option " + arg : "unexpected argument " + arg;
      return false;
    }
    // "--client=" counts as having a value, an empty one, so it does not swallow the next
    // argument; SetOption then refuses it.
    if (!hasValue) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (!SetOption(arg, value, out, error)) return false;
  }
  // Checked after the loop, so that the two options may come in either order.
  if (out.noLogin && !out.status) {
    error = "--no-login goes with --status";
    return false;
  }
  return true;
}

// " 600000:17 ,, 000001:33" becomes "600000:17,000001:33". Order and duplicates are kept.
std::string NormaliseCodes(const std::string& text) {
  std::string codes;
  for (const std::string& code : SplitCodes(text)) {
    if (!codes.empty()) codes += ',';
    codes += code;
  }
  return codes;
}

// Runs of separators count as one, and no empty code is returned. The form code:market is not
// checked here.
std::vector<std::string> SplitCodes(const std::string& codes) {
  std::vector<std::string> result;
  std::size_t i = 0;
  while (i < codes.size()) {
    while (i < codes.size() && IsCodeSeparator(codes[i])) ++i;
    const std::size_t start = i;
    while (i < codes.size() && !IsCodeSeparator(codes[i])) ++i;
    // `i` equals `start` only when trailing separators ran to the end of the text, which leaves no
    // code to add.
    if (i > start) result.push_back(codes.substr(start, i - start));
  }
  return result;
}

// The option names are spelled out again here, so a new option needs a line in this text besides
// its handling above.
std::string UsageText() {
  return "Usage: quote-host [options]\n"
         "\n"
         "Loads the ZiDidiRera quote plug-in, logs in, asks a snapshot of the codes and\n"
         "subscribes them, shows the quotes as they are pushed, then unsubscribes.\n"
         "\n"
         "Options:\n"
         "  --plugin PATH   the plug-in library (default: the one beside this program,\n"
         "                  else the one installed with it)\n"
         "  --codes LIST    codes as code:market, separated by \",\"\n"
         "                  (default: 600000:17,000001:33)\n"
         "  --client ID     the client id the plug-in answers to (default: quote-host)\n"
         "  --seconds N     stream for N seconds, then unsubscribe and exit\n"
         "                  (default: until Ctrl-C)\n"
         "  --json          one JSON object per line for every response received\n"
         "  --version       the version of quote-host\n"
         "  --status        log in, print the plug-in's status as a table (as JSON with\n"
         "                  --json) and exit: 0 when logged in, 1 when not\n"
         "  --no-login      with --status: print the status without logging in (the\n"
         "                  version, the vendor library and whether it loaded); exit 0\n"
         "                  when the vendor library loaded, 1 when not\n"
         "  --help          this text\n"
         "\n"
         "The vendor account lives in zididirera.ini beside the plug-in library, or in\n"
         "the file that the environment variable ZIDIDIRERA_SETTINGS names. When\n"
         "nothing arrives, quote-host asks the plug-in's status and says why.\n"
         "Exit status: 0 done, 1 failure, 2 bad command line, 130 interrupted.\n";
}

}  // namespace host
