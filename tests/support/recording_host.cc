/*
 * Keeps what the plug-in sends: the static Send finds the one instance through Get, stores a copy
 * of the response and the name under the mutex, then wakes the waiting threads. Responses and
 * names run in parallel, one entry each per call, so they are emptied together.
 */
#include "tests/support/recording_host.h"

namespace testsupport {

RecordingHost& RecordingHost::Get() {
  static RecordingHost* host = new RecordingHost();
  return *host;
}

int RecordingHost::Send(const char* pluginName, CUIData* data) {
  RecordingHost& host = Get();
  {
    std::lock_guard<std::mutex> lock(host.m_mutex);
    host.m_responses.push_back(*data);
    host.m_names.push_back(pluginName ? pluginName : "<null>");
  }
  host.m_changed.notify_all();
  return 0;
}

std::vector<CUIData> RecordingHost::Responses() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_responses;
}

std::vector<std::string> RecordingHost::Names() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_names;
}

void RecordingHost::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_responses.clear();
  m_names.clear();
}

std::vector<CUIData> RecordingHost::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<CUIData> taken;
  taken.swap(m_responses);
  m_names.clear();
  return taken;
}

bool RecordingHost::WaitForAny(const std::function<bool(const CUIData&)>& match, int timeoutMs) {
  // Scans from the first kept response on each wake-up, so one that came before the wait counts.
  // The match runs under the mutex and must not call back into this host.
  return WaitFor(
      [&](const std::vector<CUIData>& responses) {
        for (const CUIData& response : responses) {
          if (match(response)) return true;
        }
        return false;
      },
      timeoutMs);
}

}  // namespace testsupport
