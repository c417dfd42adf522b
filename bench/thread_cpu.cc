#include "bench/thread_cpu.h"

#if defined(__linux__)
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace bench {

#if defined(__linux__)

int64_t CurrentThreadId() { return static_cast<int64_t>(syscall(SYS_gettid)); }

std::vector<int64_t> ProcessThreadIds() {
  std::vector<int64_t> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    ids.push_back(std::stoll(entry.path().filename().string()));
  }
  return ids;
}

int64_t ThreadCpuNs(int64_t threadId) {
  if (threadId <= 0) return -1;  // 0 would name the calling thread
  // The kernel's CPU clock of one thread, named by its TID: the clock id that
  // pthread_getcpuclockid gives for a thread of one's own (the TID's complement shifted
  // left by three, with the per-thread and scheduler-time bits), which a thread started
  // by a library cannot be asked for.
  const auto clock = static_cast<clockid_t>((~static_cast<uint32_t>(threadId) << 3) | 6u);
  timespec used{};
  if (clock_gettime(clock, &used) != 0) return -1;
  return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

#elif defined(_WIN32)

int64_t CurrentThreadId() { return static_cast<int64_t>(::GetCurrentThreadId()); }
// Windows threads are not listed here: the programs that need the list are Linux's.
std::vector<int64_t> ProcessThreadIds() { return {}; }

// Kernel and user time as GetThreadTimes counts them (100 ns units, advanced at the
// scheduler's ticks), so good for windows of seconds only.
int64_t ThreadCpuNs(int64_t threadId) {
  if (threadId <= 0) return -1;
  HANDLE thread =
      ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(threadId));
  if (thread == nullptr) return -1;
  FILETIME created, exited, kernel, user;
  const bool read = ::GetThreadTimes(thread, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(thread);
  if (!read) return -1;
  auto ticks = [](const FILETIME& time) {
    return (static_cast<int64_t>(time.dwHighDateTime) << 32) |
           static_cast<int64_t>(time.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 100;
}

#else

int64_t CurrentThreadId() { return 0; }
std::vector<int64_t> ProcessThreadIds() { return {}; }
int64_t ThreadCpuNs(int64_t /*threadId*/) { return -1; }

#endif

}  // namespace bench
