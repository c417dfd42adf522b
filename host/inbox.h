// CResponseInbox: the responses the plug-in hands to the host, on the host's thread
// (snapshots) and on the plug-in's response thread (pushed quotes), kept for the host's
// main loop to take in the order they came.
//
// Safe for concurrent use. Each response is kept as a copy, since the plug-in destroys
// its container as soon as the call returns.
#ifndef ZIDIDIRERA_HOST_INBOX_H_
#define ZIDIDIRERA_HOST_INBOX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "norvale/norvale_base.h"

namespace host {

class CResponseInbox {
 public:
  void Put(const CUIData& response);
  // Takes every response that is there, waiting up to `timeout` for the first one.
  // Empty when none came.
  std::vector<CUIData> Take(std::chrono::milliseconds timeout);

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<CUIData> m_items;  // guarded by m_mutex
};

}  // namespace host

#endif  // ZIDIDIRERA_HOST_INBOX_H_
