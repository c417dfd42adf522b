#include "queue/thread_datafeed.h"

#include <map>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace {

// Marks a control item of PostForget. The plug-in's responses never carry it, and it
// never reaches the host: a marked item is not stored.
constexpr const char* kForgetKey = "zdr.forget";

using LatestResponses = std::map<std::pair<std::string, std::string>, CQueueRespData>;

// Merges a response into the entry of its topic and recipient, made from the defaults
// when new. A response without a topic is dropped.
void StoreLatest(LatestResponses& latest, const CQueueRespData& response) {
  std::string topic = response.GetDataString("Topic");
  if (topic.empty()) return;
  LatestResponses::key_type key(std::move(topic), response.GetDataString("To"));
  latest.try_emplace(std::move(key)).first->second = response;
}

}  // namespace

CThreadDatafeed::CThreadDatafeed(Sink sink)
    : m_sink(sink), m_nextFlushMs(platform::MonotonicMs() + kFlushIntervalMs) {
  m_waitTimeoutMs = kFlushIntervalMs;
}

// The handlers use the map: the worker must be gone before it is.
CThreadDatafeed::~CThreadDatafeed() { StopAndJoin(); }

void CThreadDatafeed::OnTaskCopy(CQueueTaskItem& item) {
  if (item.HasKey(kForgetKey)) {
    m_latestByTopic.erase(TopicAndRecipient(item.GetDataString("Topic"), item.GetDataString("To")));
  } else {
    StoreLatest(m_latestByTopic, CQueueRespData(item));
  }
  // Posts that keep coming must not hold delivery back: flush when due, and otherwise
  // wait no longer than until the flush is due.
  const uint64_t now = platform::MonotonicMs();
  if (now >= m_nextFlushMs) {
    Flush();
  } else {
    m_waitTimeoutMs = static_cast<uint32_t>(m_nextFlushMs - now);
  }
}

void CThreadDatafeed::OnTimeout() { Flush(); }

bool CThreadDatafeed::PostForget(const std::string& topic, const std::string& to) {
  CQueueTaskItem forget;
  forget.SetData(kForgetKey, true);
  forget.SetData("Topic", topic);
  forget.SetData("To", to);
  return PostTaskCopy(forget);
}

void CThreadDatafeed::Flush() {
  if (m_sink != nullptr) {
    for (const auto& entry : m_latestByTopic) {
      // An entry is only ever written by envelope assignment, so it holds envelope keys
      // alone, each of its kind and every scalar one: its envelope copy equals a whole
      // copy, which only shares its storage.
      CQueueRespData message(static_cast<const CQueueTaskItem&>(entry.second));
      m_sink(&message);
    }
  }
  m_nextFlushMs = platform::MonotonicMs() + kFlushIntervalMs;
  m_waitTimeoutMs = kFlushIntervalMs;
}
