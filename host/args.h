// The command line of quote-host.
#ifndef ZIDIDIRERA_HOST_ARGS_H_
#define ZIDIDIRERA_HOST_ARGS_H_

#include <string>
#include <vector>

namespace host {

struct HostOptions {
  std::string pluginPath;  // empty: the plug-in beside the program
  std::string codes = "600000:17,000001:33";
  std::string client = "quote-host";
  double seconds = -1;  // how long to stream; below 0: until interrupted
  bool json = false;
  bool status = false;   // print the plug-in's status and exit
  bool noLogin = false;  // with status: without logging in first
  bool help = false;
  bool version = false;
};

// Parses argv[1..] into `out`, which starts from the defaults. False, with `error`
// saying what is wrong, for an unknown option, a missing or bad value, or an argument
// that is no option. "--name value" and "--name=value" are both accepted.
bool ParseHostArgs(int argc, const char* const* argv, HostOptions& out, std::string& error);

// The code text in the form the plug-in reads: codes joined by ",", with the blanks and
// empty pieces a user may type ("600000:17, 000001:33") taken out.
std::string NormaliseCodes(const std::string& text);

// The codes of a normalised code text, in order.
std::vector<std::string> SplitCodes(const std::string& codes);

std::string UsageText();

}  // namespace host

#endif  // ZIDIDIRERA_HOST_ARGS_H_
