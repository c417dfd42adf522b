// Paths a user gives for a module to load.
#ifndef ZIDIDIRERA_PLATFORM_USER_PATH_H_
#define ZIDIDIRERA_PLATFORM_USER_PATH_H_

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

// `path` made absolute against the current folder, so that OpenModule loads exactly
// that file: given a bare name, or on Windows any relative path, the loader searches its
// folders (the program's own first) and may load another file of that name. The path as
// given when its absolute form has no narrow one (Windows: a current folder the code
// page cannot hold).
inline std::string UserModulePath(const std::string& path) {
  try {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
  } catch (const std::exception&) {
    return path;
  }
}

}  // namespace platform

#endif  // ZIDIDIRERA_PLATFORM_USER_PATH_H_
