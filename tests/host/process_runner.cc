/*
 * Builds one shell command line out of the program, its arguments and the redirections, runs it to
 * its end and reads the output files back.
 */
#include "tests/host/process_runner.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/exit_status.h"

namespace hosttest {
namespace {

// Keeps a path with spaces in one piece; quotes inside the text are not escaped.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR right before an LF goes; a lone CR stays visible to the test.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

}  // namespace

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchFolder, const std::string& outTarget) {
  // The file names are fixed, so runs that overlap need scratch folders of their own.
  const std::string outPath = outTarget.empty() ? scratchFolder + "stdout.txt" : outTarget;
  const std::string errPath = scratchFolder + "stderr.txt";
#if defined(_WIN32)
  const std::string noInput = "NUL";
#else
  const std::string noInput = "/dev/null";
#endif
  std::string command = Quoted(program);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " <" + noInput + " >" + Quoted(outPath) + " 2>" + Quoted(errPath);
#if defined(_WIN32)
  // cmd /c drops the first and the last quote of a line that starts with one.
  command = "\"" + command + "\"";
#endif
  ProgramResult result;
  // std::system returns a raw status, on Linux 768 for exit code 3, which has to be decoded.
  result.exitCode = testsupport::ExitStatusOf(std::system(command.c_str()));
  if (outTarget.empty()) result.out = WithoutCarriageReturns(ReadFileText(outPath));
  result.err = WithoutCarriageReturns(ReadFileText(errPath));
  return result;
}

}  // namespace hosttest
