// A host that keeps every response it receives, for the tests and tools that play the
// host: the unit tests' harness, the end-to-end tests, the benchmarks. It needs nothing
// of the plug-in but its callback's type. Safe for concurrent use.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_RECORDING_HOST_H_
#define ZIDIDIRERA_TESTS_SUPPORT_RECORDING_HOST_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "norvale/norvale_base.h"

namespace testsupport {

// A host that keeps every response it receives.
class RecordingHost {
 public:
  static RecordingHost& Get();
  static int Send(const char* pluginName, CUIData* data);

  std::vector<CUIData> Responses();
  std::vector<std::string> Names();
  void Clear();
  // The responses so far, which are then forgotten.
  std::vector<CUIData> Take();
  // Waits until a response kept so far matches, or the time is up.
  bool WaitForAny(const std::function<bool(const CUIData&)>& match, int timeoutMs);
  // Waits until `predicate(responses)` holds or the time is up.
  template <typename Predicate>
  bool WaitFor(Predicate predicate, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return predicate(m_responses); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<CUIData> m_responses;
  std::vector<std::string> m_names;
};

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_RECORDING_HOST_H_
