#include "queue/thread_datafeed.h"

#include <functional>
#include <iterator>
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
    : m_sink(sink), m_lastEntry(m_latestByTopic.end()), m_nextFlushMs(platform::MonotonicMs() + kFlushIntervalMs) {
  m_waitTimeoutMs = kFlushIntervalMs;
}

// The handlers use the map: the worker must be gone before it is.
CThreadDatafeed::~CThreadDatafeed() { StopAndJoin(); }

// Every pushed quote has the same shape: its "Topic" and "To" are read in place, where
// the layout says they are, with no search of the keys and no copy of the texts.
void CThreadDatafeed::OnTaskCopy(CQueueTaskItem& item) {
  const ItemKeys& keys = Keys();
  const ItemLayout& layout = LayoutOf(item);
  std::string topicText, toText;
  const KeyView key(TextOf(item, keys.topic, layout.topic, topicText),
                    TextOf(item, keys.to, layout.to, toText));
  auto entry = Find(key);
  if (layout.forget) {
    if (entry != m_latestByTopic.end()) {
      m_entryByKey.erase(KeyView(entry->first.first, entry->first.second));
      m_latestByTopic.erase(entry);
      m_lastEntry = m_latestByTopic.end();
    }
  } else if (!key.first.empty()) {
    // Merged into the entry of its topic and recipient, made from the defaults when
    // new. A response without a topic is dropped.
    if (entry == m_latestByTopic.end()) {
      entry = m_latestByTopic
                  .try_emplace(TopicAndRecipient(std::string(key.first), std::string(key.second)))
                  .first;
      try {
        m_entryByKey.emplace(KeyView(entry->first.first, entry->first.second), entry);
      } catch (...) {
        m_latestByTopic.erase(entry);  // no entry the index does not know of
        throw;
      }
    }
    entry->second.AssignEnvelope(CQueueRespData(item), m_shapes);
    m_lastEntry = entry;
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

const CThreadDatafeed::ItemLayout& CThreadDatafeed::LayoutOf(const CQueueTaskItem& item) {
  const std::uint64_t shape = item.GetShape();
  if (shape != 0 && shape == m_layout.shape) return m_layout;
  const ItemKeys& keys = Keys();
  ItemLayout layout;
  layout.shape = shape;
  std::size_t size = 0;
  NorvaleKind kind = NorvaleKind::kEmpty;
  for (std::size_t i = 0; const char* name = item.GetKeyAt(i, &size, &kind); ++i) {
    const std::string_view key(name, size);
    if (key == keys.forget) layout.forget = true;
    if (kind != NorvaleKind::kText) continue;
    if (key == keys.topic) layout.topic = i;
    if (key == keys.to) layout.to = i;
  }
  m_layout = layout;
  return m_layout;
}

std::string_view CThreadDatafeed::TextOf(const CQueueTaskItem& item, const std::string& key,
                                         std::size_t index, std::string& spare) {
  std::size_t size = 0;
  if (index != ItemLayout::kNone) {
    if (const char* text = item.GetTextAt(index, &size)) return std::string_view(text, size);
  }
  spare = item.GetDataString(key);
  return spare;
}

std::size_t CThreadDatafeed::KeyViewHash::operator()(const KeyView& key) const noexcept {
  const std::size_t topic = std::hash<std::string_view>()(key.first);
  return topic ^ (std::hash<std::string_view>()(key.second) + std::size_t{0x9e3779b9u} +
                  (topic << 6) + (topic >> 2));
}

// A push posts the responses of an instrument to its subscribers in ascending order,
// which is the map's: the entry after the last one stored is looked at first.
CThreadDatafeed::LatestMap::iterator CThreadDatafeed::Find(const KeyView& key) {
  if (m_lastEntry != m_latestByTopic.end()) {
    const auto next = std::next(m_lastEntry);
    if (next != m_latestByTopic.end() && next->first.first == key.first &&
        next->first.second == key.second) {
      return next;
    }
  }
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
