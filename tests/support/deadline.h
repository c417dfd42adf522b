// Deadlines for tests whose failure would be a hang: a deadlock, a thread that never
// ends. On overrun the test fails with what did not finish and its process ends, so the
// suite reports it instead of waiting for its time limit.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_DEADLINE_H_
#define ZIDIDIRERA_TESTS_SUPPORT_DEADLINE_H_

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace testsupport {

// Runs `body` on a thread of its own and waits for it at most `timeoutMs`.
inline void FinishesWithin(int timeoutMs, const char* what, std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done, body = std::move(body)] {
    body();
    done->store(true);
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done->load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "FAILED: %s did not finish within %d ms\n", what, timeoutMs);
      std::fflush(stderr);
      std::_Exit(98);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Joins `thread`, waiting at most `timeoutMs` for it to end.
inline void JoinWithin(std::thread& thread, int timeoutMs, const char* what) {
  FinishesWithin(timeoutMs, what, [&thread] { thread.join(); });
}

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_DEADLINE_H_
