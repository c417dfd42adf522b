// Runs a program of the build and collects what it printed, for tests that check a
// program from the outside. It goes through std::system, so that no OS header is
// needed: the command processor (sh, cmd) starts the program with its standard output
// and error sent to files, and the files are read back afterwards. Also the names of
// the programs and libraries such a test copies out of the build.
#ifndef ZIDIDIRERA_TESTS_HOST_PROCESS_RUNNER_H_
#define ZIDIDIRERA_TESTS_HOST_PROCESS_RUNNER_H_

#include <string>
#include <vector>

namespace hosttest {

// The build's programs and libraries as they are named in its output folder.
#if defined(_WIN32)
inline constexpr const char* kHostFile = "quote-host.exe";
inline constexpr const char* kSampleFile = "sample_host.exe";
inline constexpr const char* kPluginFile = "zididirera.dll";
inline constexpr const char* kSdkFile = "norvale_base.dll";
inline constexpr const char* kVendorFile = "libtds.dll";
#else
inline constexpr const char* kHostFile = "quote-host";
inline constexpr const char* kSampleFile = "sample_host";
inline constexpr const char* kPluginFile = "libzididirera.so";
inline constexpr const char* kSdkFile = "libnorvale_base.so";
inline constexpr const char* kVendorFile = "libtds.so";
#endif

struct ProgramResult {
  int exitCode = -1;  // the program's exit status; -1 when it could not be run
  std::string out;    // standard output (CRLF line ends on Windows turned into LF)
  std::string err;    // standard error, likewise
};

// Runs `program` with `args` and waits for it. Standard input is empty; the output
// files go into `scratchFolder` (with a trailing separator). No argument may hold a
// double quote.
// With `outTarget`, standard output goes to that file instead, and `out` stays empty.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchFolder, const std::string& outTarget = "");

// The whole content of a file, or "" when it cannot be read.
std::string ReadFileText(const std::string& path);

}  // namespace hosttest

#endif  // ZIDIDIRERA_TESTS_HOST_PROCESS_RUNNER_H_
