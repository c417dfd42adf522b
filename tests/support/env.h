// Setting and clearing environment variables of this process, which the libraries it
// loads and the programs it starts then see. Not safe while another thread reads or
// changes the environment.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_ENV_H_
#define ZIDIDIRERA_TESTS_SUPPORT_ENV_H_

#include <cstdlib>
#include <string>

namespace testsupport {

inline void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv((std::string(name) + "=" + value).c_str());  // copies; "NAME=" removes
#else
  setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv((std::string(name) + "=").c_str());
#else
  unsetenv(name);
#endif
}

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_ENV_H_
