/*
 * Put appends a copy under the lock and signals; Take waits for a non-empty list and empties it in
 * one swap, keeping the locked section short.
 */
#include "host/inbox.h"

#include <utility>

namespace host {

void CResponseInbox::Put(const CUIData& response) {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_items.push_back(response);
  }
  m_arrived.notify_one();
}

std::vector<CUIData> CResponseInbox::Take(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_arrived.wait_for(hold, timeout, [this] { return !m_items.empty(); });
  std::vector<CUIData> taken;
  taken.swap(m_items);
  return taken;
}

}  // namespace host
