// The exit status of a program run through std::system, as a shell reports it: the
// program's own code, or 128 + the signal that ended it.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_EXIT_STATUS_H_
#define ZIDIDIRERA_TESTS_SUPPORT_EXIT_STATUS_H_

#include <cstdlib>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace testsupport {

inline int ExitStatusOf(int status) {
#if defined(_WIN32)
  return status;  // cmd's result is the program's exit code
#else
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_EXIT_STATUS_H_
