#include "queue/thread_datafeed.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace {

// The keys read from every posted item, made once and never destroyed, since the worker
// may still run while statics go. "zdr.forget" marks a control item of PostForget; the
// plug-in's responses never carry it, and it never reaches the host: a marked item is
// not stored.
struct ItemKeys {
  std::string forget = "zdr.forget", topic = "Topic", to = "To";
};

const ItemKeys& Keys() {
  static const ItemKeys& keys = *new ItemKeys;
  return keys;
}

}  // namespace

CThreadDatafeed::CThreadDatafeed(Sink sink)
    : m_sink(sink), m_nextFlushMs(platform::MonotonicMs() + kFlushIntervalMs) {
  m_waitTimeoutMs = kFlushIntervalMs;
}

// The handlers use the map: the worker must be gone before it is.
CThreadDatafeed::~CThreadDatafeed() { StopAndJoin(); }

void CThreadDatafeed::OnTaskCopy(CQueueTaskItem& item) {
  const ItemKeys& keys = Keys();
  TopicAndRecipient key(item.GetDataString(keys.topic), item.GetDataString(keys.to));
  auto entry = Find(KeyView(key.first, key.second));
  if (item.HasKey(keys.forget)) {
    if (entry != m_latestByTopic.end()) {
      m_entryByKey.erase(KeyView(entry->first.first, entry->first.second));
      m_latestByTopic.erase(entry);
    }
  } else if (!key.first.empty()) {
    // Merged into the entry of its topic and recipient, made from the defaults when
    // new. A response without a topic is dropped.
    if (entry == m_latestByTopic.end()) {
      entry = m_latestByTopic.try_emplace(std::move(key)).first;
      try {
        m_entryByKey.emplace(KeyView(entry->first.first, entry->first.second), entry);
      } catch (...) {
        m_latestByTopic.erase(entry);  // no entry the index does not know of
        throw;
      }
    }
    entry->second.AssignEnvelope(CQueueRespData(item), m_shapes);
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

std::size_t CThreadDatafeed::KeyViewHash::operator()(const KeyView& key) const noexcept {
  const std::size_t topic = std::hash<std::string_view>()(key.first);
  return topic ^ (std::hash<std::string_view>()(key.second) + std::size_t{0x9e3779b9u} +
                  (topic << 6) + (topic >> 2));
}

CThreadDatafeed::LatestMap::iterator CThreadDatafeed::Find(const KeyView& key) {
  const auto found = m_entryByKey.find(key);
  return found != m_entryByKey.end() ? found->second : m_latestByTopic.end();
}

bool CThreadDatafeed::PostForget(const std::string& topic, const std::string& to) {
  const ItemKeys& keys = Keys();
  CQueueTaskItem forget;
  forget.SetData(keys.forget, true);
  forget.SetData(keys.topic, topic);
  forget.SetData(keys.to, to);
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
