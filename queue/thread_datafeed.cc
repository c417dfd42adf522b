#include "queue/thread_datafeed.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/static_object.h"

namespace {

// The keys read from every posted item, made once and never destroyed, since the worker
// may still run while statics go. Each is short enough to be held inline, so nothing of
// them is left on the heap when the library is unloaded.
struct ItemKeys {
  std::string forget = CThreadDatafeed::kForgetKey;
  std::string topic = "Topic", to = "To";
};

const ItemKeys& Keys() {
  static platform::StaticObject<ItemKeys> keys;
  return *keys;
}

// A steady clock in microseconds, for the time a flush takes.
uint64_t NowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

CThreadDatafeed::CThreadDatafeed(Sink sink, Builder builder, Clock& clock)
    : CThreadBase2(clock),
      m_sink(sink),
      m_builder(builder),
      m_lastEntry(m_latestByTopic.end()),
      m_nextFlushMs(m_clock.NowMs() + kFlushIntervalMs) {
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
  if (layout.forget) {
    Forget(key);
  } else if (key.first.empty()) {
    // A response without a topic is dropped.
  } else {
    Store(key, CQueueRespData(item));
  }
}

// The clock is read once per backlog, not once per response.
void CThreadDatafeed::OnBacklogHandled() { FlushIfDue(); }

// Posts that keep coming must not hold delivery back: flush when due, and otherwise
// wait no longer than until the flush is due.
void CThreadDatafeed::FlushIfDue() {
  const uint64_t now = m_clock.NowMs();
  if (now >= m_nextFlushMs) {
    Flush();
  } else {
    m_waitTimeoutMs = static_cast<uint32_t>(m_nextFlushMs - now);
  }
}

// ---- Sources ---------------------------------------------------------------------------

CThreadDatafeed::CHandOver::CHandOver(CThreadDatafeed& thread) : m_thread(thread) {
  m_thread.m_handOverLock.Lock();
}

CThreadDatafeed::CHandOver::~CHandOver() { m_thread.m_handOverLock.Unlock(); }

void CThreadDatafeed::CHandOver::Queue(CSource& source) {
  m_thread.HandOverHeld();
  if (source.m_queued) return;
  source.m_queued = true;
  source.m_next = nullptr;
  if (m_thread.m_queuedTail == nullptr) {
    m_thread.m_queuedHead = &source;
  } else {
    m_thread.m_queuedTail->m_next = &source;
  }
  m_thread.m_queuedTail = &source;
  ++m_thread.m_queuedCount;
}

// The caller replaces the row's contents right after, in the same hold of the lock: the
// row a push left goes on to the responses of that push.
void CThreadDatafeed::CHandOver::SetRow(CSource& source, CDataTable* row) {
  if (source.m_row != nullptr && source.m_uncaptured && !source.m_hasFrozen) {
    source.m_frozen = *source.m_row;
    source.m_hasFrozen = true;
  }
  source.m_row = row;
}

void CThreadDatafeed::CHandOver::NotePush(CSource& source, const Recipients& recipients) {
  m_thread.HandOverHeld();
  if (source.m_hasFrozen) {
    source.m_frozen = CDataTable();
    source.m_hasFrozen = false;
  }
  source.m_uncaptured = true;
  source.m_hasPush = true;
  source.m_pushSeq = ++m_thread.m_seq;
  if (source.m_recipients != recipients) source.m_recipients = recipients;
  source.m_excluded.clear();
  ++m_thread.m_pushesNoted;
  Queue(source);
}

void CThreadDatafeed::CHandOver::NoteForget(CSource& source, const std::string& to) {
  m_thread.HandOverHeld();
  const uint64_t seq = ++m_thread.m_seq;
  auto forget = std::find_if(source.m_forgets.begin(), source.m_forgets.end(),
                             [&](const auto& known) { return known.first == to; });
  if (forget == source.m_forgets.end()) {
    source.m_forgets.emplace_back(to, seq);
  } else {
    forget->second = seq;
  }
  if (source.m_hasPush && std::find(source.m_excluded.begin(), source.m_excluded.end(), to) ==
                              source.m_excluded.end()) {
    source.m_excluded.push_back(to);
  }
  Queue(source);
}

// What the sources hold is moved out under the lock, into room made beforehand so that
// nothing is allocated while the producer may wait, and taken in outside it. The rows of
// every source whose entries the flush rebuilds are taken in the same hold: each then
// matches the recipients taken in with it. Should memory run out while they are taken
// in, what is left is taken in first the next time, so no note is lost.
void CThreadDatafeed::TakeSources() {
  ApplyTaken();
  TakeQueued();
  ApplyTaken();
  if (m_counts != nullptr && m_pushesTaken > 0) {
    m_counts->CountTaken(std::exchange(m_pushesTaken, 0));
  }
}

void CThreadDatafeed::ApplyTaken() {
  for (; m_takenApplied < m_taken.size(); ++m_takenApplied) Apply(m_taken[m_takenApplied]);
  m_taken.clear();
  m_takenApplied = 0;
}

void CThreadDatafeed::TakeQueued() {
  for (;;) {
    std::size_t wanted = 0;
    {
      SectionGuard guard(m_handOverLock);
      if (m_taken.capacity() - m_taken.size() >= m_queuedCount) {
        MoveQueued();
        return;
      }
      wanted = m_taken.size() + m_queuedCount;
    }
    m_taken.reserve(2 * wanted);
  }
}

void CThreadDatafeed::MoveQueued() {
  for (CSource* source = m_queuedHead; source != nullptr;) {
    CSource* next = std::exchange(source->m_next, nullptr);
    source->m_queued = false;
    m_taken.push_back(Taken{source, source->m_hasPush, source->m_pushSeq, source->m_recipients,
                            std::move(source->m_excluded), std::move(source->m_forgets)});
    source->m_excluded.clear();
    source->m_forgets.clear();
    source->m_hasPush = false;
    source = next;
  }
  m_queuedHead = m_queuedTail = nullptr;
  m_queuedCount = 0;
  m_pushesTaken += std::exchange(m_pushesNoted, 0);
  auto take = [](CSource& source) {
    if (source.m_row == nullptr) return;
    source.m_captured = source.m_hasFrozen ? source.m_frozen : *source.m_row;
    source.m_frozen = CDataTable();
    source.m_hasFrozen = false;
    source.m_uncaptured = false;
  };
  for (CSource* source : m_staleSources) take(*source);
  for (const Taken& taken : m_taken) {
    if (taken.hasPush && !taken.source->m_stale) take(*taken.source);
  }
}

// Forgets first, then the push: a forget noted after the push has excluded its
// recipient from it. Two instruments of one topic (markets outside the number table)
// share entries, which keep the latest of their pushes.
void CThreadDatafeed::Apply(Taken& taken) {
  const std::string& topic = taken.source->m_topic;
  for (const auto& [to, seq] : taken.forgets) {
    const auto entry = Find(KeyView(topic, to));
    if (entry != m_latestByTopic.end() && entry->second.from.seq < seq) Forget(KeyView(topic, to));
  }
  if (!taken.hasPush || taken.recipients == nullptr) return;
  // Listed before any entry waits for its row, so that the flush takes the row for all.
  if (!taken.source->m_stale) {
    m_staleSources.push_back(taken.source);
    taken.source->m_stale = true;
  }
  for (const std::string& to : *taken.recipients) {
    if (std::find(taken.excluded.begin(), taken.excluded.end(), to) != taken.excluded.end()) {
      continue;
    }
    Stored& stored = EntryFor(KeyView(topic, to))->second;
    if (stored.from.seq > taken.pushSeq) continue;
    stored.from = FromSource{taken.source, taken.pushSeq, true};
  }
}

void CThreadDatafeed::Forget(const KeyView& key) {
  const auto entry = Find(key);
  if (entry == m_latestByTopic.end()) return;
  m_entryByKey.erase(KeyView(entry->first.first, entry->first.second));
  m_latestByTopic.erase(entry);
  m_lastEntry = m_latestByTopic.end();
}

// Merged into the entry of its topic and recipient, made from the defaults when new.
void CThreadDatafeed::Store(const KeyView& key, const CQueueRespData& response) {
  const auto entry = EntryFor(key);
  entry->second.response.AssignEnvelope(response, m_shapes);
  entry->second.from = FromSource();
}

CThreadDatafeed::LatestMap::iterator CThreadDatafeed::EntryFor(const KeyView& key) {
  auto entry = Find(key);
  if (entry == m_latestByTopic.end()) entry = NewEntry(key);
  m_lastEntry = entry;
  return entry;
}

CThreadDatafeed::LatestMap::iterator CThreadDatafeed::NewEntry(const KeyView& key) {
  const auto entry =
      m_latestByTopic
          .try_emplace(TopicAndRecipient(std::string(key.first), std::string(key.second)))
          .first;
  try {
    m_entryByKey.emplace(KeyView(entry->first.first, entry->first.second), entry);
  } catch (...) {
    m_latestByTopic.erase(entry);  // no entry the index does not know of
    throw;
  }
  return entry;
}

void CThreadDatafeed::OnTimeout() { Flush(); }

const CThreadDatafeed::ItemLayout& CThreadDatafeed::LayoutOf(const CQueueTaskItem& item) {
  const std::uint64_t shape = item.GetShape();
  if (shape != 0) {
    for (const ItemLayout& known : m_layouts) {
      if (known.shape == shape) return known;
    }
  }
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
  ItemLayout& slot = m_layouts[m_nextLayout];
  m_nextLayout = (m_nextLayout + 1) % kLayouts;
  slot = layout;
  return slot;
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

// The recipients of a topic come in ascending order, which is the map's (a source's
// recipients, and a producer's posts to each subscriber): the entry after the last one
// looked up is looked at first.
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

// Made as its producer would have posted it, then stored as such a post would be.
void CThreadDatafeed::BuildFromSource(const TopicAndRecipient& key, Stored& stored) {
  if (!stored.from.stale) return;
  stored.from.stale = false;
  if (m_builder == nullptr) return;
  CQueueRespData built;
  m_builder(built, key.first, key.second, stored.from.source->m_captured);
  stored.response.AssignEnvelope(built, m_shapes);
}

bool CThreadDatafeed::PostForget(const std::string& topic, const std::string& to) {
  const ItemKeys& keys = Keys();
  CQueueTaskItem forget;
  forget.SetData(keys.forget, true);
  forget.SetData(keys.topic, topic);
  forget.SetData(keys.to, to);
  return PostTaskCopy(forget);
}

// Takes in what the sources hold first, so that the flush sends the state of this
// moment; responses of the sources are built now, once per flush that sends them.
void CThreadDatafeed::Flush() {
  const uint64_t startedUs = m_counts != nullptr ? NowMicros() : 0;
  uint64_t sent = 0;
  TakeSources();
  if (m_sink != nullptr) {
    for (auto& entry : m_latestByTopic) {
      BuildFromSource(entry.first, entry.second);
      // Entries are only ever written by envelope assignment, so an entry holds envelope
      // keys alone, each of its kind and every scalar one: its envelope copy equals a
      // whole copy, which only shares its storage.
      CQueueRespData message(static_cast<const CQueueTaskItem&>(entry.second.response));
      m_sink(&message);
      ++sent;
    }
  }
  // The stored responses share the rows now; the sources let go of them.
  for (CSource* source : m_staleSources) {
    source->m_stale = false;
    source->m_captured = CDataTable();
  }
  m_staleSources.clear();
  m_nextFlushMs = m_clock.NowMs() + kFlushIntervalMs;
  m_waitTimeoutMs = kFlushIntervalMs;
  if (m_counts != nullptr) {
    m_counts->CountFlush(sent, NowMicros() - startedUs, m_latestByTopic.size());
  }
}
