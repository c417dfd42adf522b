#include "queue/thread_datafeed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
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

void WorkerRole::Bind() {
  m_thread.store(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

void WorkerRole::AssertHeld() const {
#if !defined(NDEBUG)
  const std::size_t bound = m_thread.load();
  if (bound != 0 && bound != std::hash<std::thread::id>()(std::this_thread::get_id())) {
    std::fprintf(stderr, "CThreadDatafeed: worker state touched off the worker thread\n");
    std::abort();
  }
#endif
}

CThreadDatafeed::CThreadDatafeed(Sink sink, Builder builder, Clock& clock, RecordWriter writer)
    : CThreadBase2(clock),
      m_sink(sink),
      m_builder(builder),
      m_writer(writer),
      m_lastEntry(m_latestByTopic.end()),
      m_nextFlushMs(m_clock.NowMs() + kFlushIntervalMs) {
  m_waitTimeoutMs = kFlushIntervalMs;
}

// The handlers use the map: the worker must be gone before it is.
CThreadDatafeed::~CThreadDatafeed() { StopAndJoin(); }

void CThreadDatafeed::SetIntervalMs(uint32_t ms) {
  m_intervalMs = std::clamp(ms, kMinFlushIntervalMs, kFlushIntervalMs);
  m_nextFlushMs = m_clock.NowMs() + m_intervalMs;
  m_waitTimeoutMs = m_intervalMs;
}

unsigned CThreadDatafeed::Run() {
  m_worker.Bind();
  return CThreadBase2::Run();
}

// Every pushed quote has the same shape: its "Topic" and "To" are read in place, where
// the layout says they are, with no search of the keys and no copy of the texts.
void CThreadDatafeed::OnTaskCopy(CQueueTaskItem& item) {
  m_worker.AssertHeld();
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
void CThreadDatafeed::OnBacklogHandled() {
  m_worker.AssertHeld();
  FlushIfDue();
}

void CThreadDatafeed::OnTimeout() {
  m_worker.AssertHeld();
  FlushIfDue();
}

// Flushes start on a fixed grid, whatever comes in between: posts that keep coming do
// not hold delivery back, and a flush that overran its slot is followed at once rather
// than after a further interval. One flush a call: the worker's loop, which looks for a
// stop and for posts between its waits, comes back at once when the next is due too.
void CThreadDatafeed::FlushIfDue() {
  uint64_t now = m_clock.NowMs();
  if (now >= m_nextFlushMs) {
    Flush();
    m_nextFlushMs += m_intervalMs;
    now = m_clock.NowMs();
    // More than a whole slot behind: the grid starts again from now, so that a slow host
    // gets one flush after another rather than a burst of catching up.
    if (m_nextFlushMs + m_intervalMs <= now) m_nextFlushMs = now;
  }
  m_waitTimeoutMs = now < m_nextFlushMs ? static_cast<uint32_t>(m_nextFlushMs - now) : 0;
}

// ---- Sources ---------------------------------------------------------------------------

// A push taken in by no flush keeps the base it was written onto (invariant 1: a copy
// that shares the base's storage, and the record's bytes).
void CThreadDatafeed::CSource::SetRow(const CDataTable& row) {
  SpinGuard guard(m_lock);
  if (m_recordBytes > 0 && m_pushes != m_taken) {
    if (m_frozen == nullptr) m_frozen = std::make_unique<State>();
    m_frozen->base = m_base;
    std::memcpy(m_frozen->record, m_record, m_recordBytes);
    m_frozen->recordBytes = m_recordBytes;
  }
  m_base = row;
  m_hasBase = true;
  m_recordBytes = 0;
}

bool CThreadDatafeed::CSource::WritePush(const unsigned char* record, std::size_t bytes) {
  if (bytes > kMaxRecordBytes) bytes = kMaxRecordBytes;
  SpinGuard guard(m_lock);
  if (!m_hasBase) return false;
  std::memcpy(m_record, record, bytes);
  m_recordBytes = bytes;
  if (m_frozen != nullptr) m_frozen->recordBytes = 0;  // it goes with the next Take
  ++m_pushes;
  return true;
}

bool CThreadDatafeed::CSource::CurrentRow(CDataTable& out, RecordWriter writer) const {
  State state;
  {
    SpinGuard guard(m_lock);
    if (!m_hasBase) return false;
    state.base = m_base;
    state.recordBytes = m_recordBytes;
    std::memcpy(state.record, m_record, m_recordBytes);
  }
  out = state.base;
  if (state.recordBytes > 0 && writer != nullptr) writer(out, state.record);
  return true;
}

bool CThreadDatafeed::CSource::Take(State& out, bool baseIfNoRow, uint64_t* pushes) {
  SpinGuard guard(m_lock);
  *pushes = m_pushes - m_taken;
  if (m_pushes == m_taken) {
    if (!baseIfNoRow || !m_hasBase) return false;
    out.base = m_base;
    out.recordBytes = 0;
    return true;
  }
  m_taken = m_pushes;
  if (m_recordBytes > 0) {
    out.base = m_base;
    std::memcpy(out.record, m_record, m_recordBytes);
    out.recordBytes = m_recordBytes;
  } else if (m_frozen != nullptr && m_frozen->recordBytes > 0) {
    out.base = m_frozen->base;
    std::memcpy(out.record, m_frozen->record, m_frozen->recordBytes);
    out.recordBytes = m_frozen->recordBytes;
  } else {
    out.base = m_base;
    out.recordBytes = 0;
  }
  m_frozen.reset();
  return true;
}

void CThreadDatafeed::NoteSubscribed(CSource& source, const std::string& to) {
  Note(source, to, true);
}

void CThreadDatafeed::NoteUnsubscribed(CSource& source, const std::string& to) {
  Note(source, to, false);
}

// What the source holds when the note is made decides what the pair waits for
// (invariant 3); the note then goes behind those made before it.
void CThreadDatafeed::Note(CSource& source, const std::string& to, bool subscribed) {
  PairNote note{&source, &to, 0, subscribed, false};
  {
    SpinGuard guard(source.m_lock);
    note.since = source.m_pushes;
    note.rowAtStart = source.m_hasBase;
  }
  SectionGuard guard(m_notesLock);
  m_notes.push_back(note);
}

// Taken in whole with one swap, so that a producer that notes waits for no more than
// that; the vectors keep their room from one flush to the next.
void CThreadDatafeed::TakeNotes() {
  {
    SectionGuard guard(m_notesLock);
    m_takenNotes.swap(m_notes);
  }
  for (const PairNote& note : m_takenNotes) Apply(note);
  m_takenNotes.clear();
  // The room a burst of subscriptions made is given back, or it would stay at a few
  // dozen bytes a pair for good.
  constexpr std::size_t kKeptNotes = 4096;
  if (m_takenNotes.capacity() > kKeptNotes) std::vector<PairNote>().swap(m_takenNotes);
}

void CThreadDatafeed::Apply(const PairNote& note) {
  CSource& source = *note.source;
  if (!source.m_listed) {
    m_topics.emplace(source.m_topic, &source);
    source.m_listed = true;
  }
  auto& pairs = source.m_pairs;
  const auto at = std::lower_bound(
      pairs.begin(), pairs.end(), *note.to,
      [](const CSource::Pair& pair, const std::string& to) { return *pair.to < to; });
  const bool known = at != pairs.end() && *at->to == *note.to;
  if (note.subscribed) {
    if (known) {
      ++at->refs;
    } else {
      pairs.insert(at, CSource::Pair{note.to, note.since, 0, 1, false, note.rowAtStart});
    }
  } else if (known && --at->refs == 0) {
    if (at->stored) --m_pairsStored;
    pairs.erase(at);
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
  entry->second.AssignEnvelope(response, m_shapes);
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

bool CThreadDatafeed::PostForget(const std::string& topic, const std::string& to) {
  const ItemKeys& keys = Keys();
  CQueueTaskItem forget;
  forget.SetData(keys.forget, true);
  forget.SetData(keys.topic, topic);
  forget.SetData(keys.to, to);
  return PostTaskCopy(forget);
}

// Takes in the notes first, so that the flush sends to whom the state of this moment is
// for; a source's row is brought up to date once per flush that finds it changed, and
// its responses are built as they are sent. Topics come in ascending order, the posted
// responses of a topic before its source's.
void CThreadDatafeed::Flush() {
  const uint64_t startedUs = m_counts != nullptr ? NowMicros() : 0;
  uint64_t sent = 0;
  TakeNotes();
  auto posted = m_latestByTopic.begin();
  for (auto& [topic, source] : m_topics) {
    auto upTo = posted;
    while (upTo != m_latestByTopic.end() && std::string_view(upTo->first.first) <= topic) ++upTo;
    sent += FlushPosted(posted, upTo);
    posted = upTo;
    sent += FlushSource(*source);
  }
  sent += FlushPosted(posted, m_latestByTopic.end());
  m_message = CQueueRespData();
  if (m_counts != nullptr) {
    m_counts->CountFlush(sent, NowMicros() - startedUs, m_latestByTopic.size() + m_pairsStored);
  }
  if (m_flushHook != nullptr) m_flushHook(m_clock.NowMs());
}

// Entries are only ever written by envelope assignment, so an entry holds envelope keys
// alone, each of its kind and every scalar one: its envelope copy equals a whole copy,
// which only shares its storage.
uint64_t CThreadDatafeed::FlushPosted(LatestMap::iterator first, LatestMap::iterator last) {
  uint64_t sent = 0;
  for (; first != last; ++first, ++sent) Send(first->second);
  return sent;
}

uint64_t CThreadDatafeed::FlushSource(CSource& source) {
  if (source.m_pairs.empty()) return 0;
  RefreshRow(source);
  uint64_t sent = 0;
  bool built = false;
  for (CSource::Pair& pair : source.m_pairs) {
    if (!pair.stored) {
      if (source.m_seen <= pair.since && !pair.rowAtStart) continue;
      pair.stored = true;
      ++m_pairsStored;
    }
    if (!source.m_hasRow || m_sink == nullptr) continue;
    if (m_changesOnly && pair.sentRow == source.m_rowVersion) continue;
    pair.sentRow = source.m_rowVersion;
    if (!built) {
      if (m_builder != nullptr) m_builder(m_message, source.m_topic, *pair.to, source.m_row);
      built = true;
    } else {
      m_message.SetData(Keys().to, *pair.to);
    }
    Send(m_message);
    ++sent;
  }
  return sent;
}

// A new row when the source was pushed since the last flush, or, before any push, the
// base a late subscriber is sent (invariant 3).
void CThreadDatafeed::RefreshRow(CSource& source) {
  uint64_t pushes = 0;
  if (!source.Take(m_state, !source.m_hasRow, &pushes)) return;
  if (m_counts != nullptr && pushes > 0) m_counts->CountTaken(pushes);
  source.m_seen += pushes;
  source.m_row = std::move(m_state.base);
  m_state.base = CDataTable();
  if (m_state.recordBytes > 0 && m_writer != nullptr) m_writer(source.m_row, m_state.record);
  source.m_hasRow = true;
  ++source.m_rowVersion;
}

// The host gets a copy that shares the response's storage: what it changes of it, it
// changes in its own.
void CThreadDatafeed::Send(const CQueueRespData& response) {
  if (m_sink == nullptr) return;
  CQueueRespData message(static_cast<const CQueueTaskItem&>(response));
  m_sink(&message);
}
