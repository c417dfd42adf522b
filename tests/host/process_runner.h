// Runs a program of the build and collects what it printed, for tests that check a
// program from the outside. It goes through std::system, so that no OS header is
// needed: the command processor (sh, cmd) starts the program with its standard output
// and error sent to files, and the files are read back afterwards.
#ifndef ZIDIDIRERA_TESTS_HOST_PROCESS_RUNNER_H_
#define ZIDIDIRERA_TESTS_HOST_PROCESS_RUNNER_H_

#include <string>
#include <vector>

namespace hosttest {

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
