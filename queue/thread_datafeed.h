// The response conflation thread: it keeps the latest response per topic and recipient,
// and delivers every stored response to the host on a fixed grid of flushes, 300 ms
// apart unless its owner sets another interval. The time is the thread's clock's (see
// CThreadBase).
//
// Responses come in by two roads. PostTaskCopy queues a whole response. A producer of
// many quotes (the push path) hands over through a CSource per topic instead, which
// holds the topic's latest state as flat data: the row a snapshot left, and the latest
// pushed record written onto it. Whom a source's state is for is told apart from the
// pushes, when it changes (NoteSubscribed, NoteUnsubscribed). The worker brings each
// source's row up to date once per flush that finds it changed, and builds each
// response when it sends it. So a push costs its producer one short lock of its source
// and a copy of its record; a (topic, recipient) pair costs the worker a few words; and
// what waits for the host is bounded by the sources and the pairs, however fast the
// producer and however slow the host.
//
// Invariants of the source road:
//   1. A source's guarded state is touched only under its lock, by the producer (a push,
//      a snapshot's row) or by the worker (to take a copy), never for longer than a copy
//      of one row and one record.
//   2. The worker alone touches the pairs, the rows it built and the order of the topics;
//      it learns of subscriptions only through the notes, taken in whole at each flush
//      in the order they were made.
//   3. A pair is stored (sent at every flush) once the source was pushed after the pair
//      was noted, or at once when the source had a row when it was noted.
//   4. No lock the producer's push takes is held for anything that grows with the
//      sources or the pairs.
//
// Only the worker thread touches the stored responses and, once the thread runs, the
// inherited wait timeout, which it sets so that no wait outlasts the next flush.
#ifndef ZIDIDIRERA_QUEUE_THREAD_DATAFEED_H_
#define ZIDIDIRERA_QUEUE_THREAD_DATAFEED_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/thread_annotations.h"
#include "queue/queue_items.h"
#include "queue/section_lock.h"
#include "queue/spin_lock.h"
#include "queue/thread_base.h"

// The worker's role, as a capability: what only the worker touches is guarded by it, and
// what runs there says so. Debug builds check the thread.
class CAPABILITY("role") WorkerRole {
 public:
  // The calling thread is now the worker.
  void Bind();
  // The calling thread is the worker (checked in debug builds).
  void AssertHeld() const ASSERT_CAPABILITY(this);

 private:
  std::atomic<std::size_t> m_thread{0};
};

class CThreadDatafeed : public CThreadBase2 {
 public:
  // Where flushed responses go; the plug-in passes its SendToHost.
  using Sink = int (*)(CUIData* response);
  // Builds the response of a source's state for one recipient, as the producer would
  // have posted it, from the source's topic and row.
  using Builder = void (*)(CQueueRespData& response, const std::string& topic,
                           const std::string& to, const CDataTable& row);
  // Writes a pushed record onto a row: how a source's row is brought up to date.
  using RecordWriter = void (*)(CDataTable& row, const unsigned char* record);
  // Called on the worker after each flush, with the clock's time.
  using FlushHook = void (*)(uint64_t nowMs);

  static constexpr uint32_t kFlushIntervalMs = 300;
  static constexpr uint32_t kMinFlushIntervalMs = 20;
  // The largest record a source keeps.
  static constexpr std::size_t kMaxRecordBytes = 288;

  // `clock` outlives this object.
  explicit CThreadDatafeed(Sink sink, Builder builder = nullptr, Clock& clock = Clock::System(),
                           RecordWriter writer = nullptr);
  ~CThreadDatafeed() override;

  // What the worker tells of its work, for figures kept by its owner. Called on the
  // worker thread with none of this thread's locks held; an implementation only counts.
  class ICounts {
   public:
    // Pushes written into sources and now taken in by a flush.
    virtual void CountTaken(uint64_t pushes) noexcept = 0;
    // A flush handed `sent` responses to the sink in `micros` microseconds and keeps
    // `stored` responses.
    virtual void CountFlush(uint64_t sent, uint64_t micros, uint64_t stored) noexcept = 0;

   protected:
    ~ICounts() = default;
  };

  // Set before Start. `counts` outlives the worker; null, the default, counts nothing.
  void SetCounts(ICounts* counts) { m_counts = counts; }
  void SetFlushHook(FlushHook hook) { m_flushHook = hook; }
  // Flushes every `ms` (kMinFlushIntervalMs to kFlushIntervalMs; others are clamped).
  void SetIntervalMs(uint32_t ms) NO_THREAD_SAFETY_ANALYSIS;
  uint32_t IntervalMs() const { return m_intervalMs; }
  // A flush then sends a pair only when its source changed since the pair was last
  // sent, or when the pair was never sent.
  void SetChangesOnly(bool changesOnly) { m_changesOnly = changesOnly; }
  bool ChangesOnly() const { return m_changesOnly; }

  // One topic's hand-over point: its row and latest push, and, for the worker, whom they
  // are for. The producer makes one per topic and keeps it, at the same address, for as
  // long as this thread object lives.
  class CSource {
   public:
    // `topic` is fixed for good here, before the source is first handed over.
    explicit CSource(std::string topic) : m_topic(std::move(topic)) {}
    CSource(const CSource&) = delete;
    CSource& operator=(const CSource&) = delete;

    const std::string& Topic() const { return m_topic; }
    // The row the next pushes are written onto (a snapshot's). A push taken in by no
    // flush yet keeps the row it was written onto.
    void SetRow(const CDataTable& row) EXCLUDES(m_lock);
    // A pushed record of `bytes` (at most kMaxRecordBytes), which replaces the one
    // before: false, and nothing kept, while the source has no row.
    bool WritePush(const unsigned char* record, std::size_t bytes) EXCLUDES(m_lock);
    // The row as the pushes left it, written by `writer`; false while there is none.
    bool CurrentRow(CDataTable& out, RecordWriter writer) const EXCLUDES(m_lock);

   private:
    friend class CThreadDatafeed;
    // A copy of what a flush builds the row from.
    struct State {
      CDataTable base;
      unsigned char record[kMaxRecordBytes];
      std::size_t recordBytes = 0;  // 0: no record, the base alone
    };
    // What the worker takes when the source changed; false when it did not (and then,
    // with `baseIfNoRow`, the base alone when there is one).
    bool Take(State& out, bool baseIfNoRow, uint64_t* pushes) EXCLUDES(m_lock);

    const std::string m_topic;
    mutable SpinLock m_lock;
    CDataTable m_base GUARDED_BY(m_lock);
    bool m_hasBase GUARDED_BY(m_lock) = false;
    unsigned char m_record[kMaxRecordBytes] GUARDED_BY(m_lock);
    std::size_t m_recordBytes GUARDED_BY(m_lock) = 0;
    // A push taken in by no flush yet, with the base it was written onto, when a new
    // base came in after it.
    // Made only when needed: a snapshot rarely comes between a push and its flush.
    std::unique_ptr<State> m_frozen GUARDED_BY(m_lock);
    uint64_t m_pushes GUARDED_BY(m_lock) = 0;  // written so far
    uint64_t m_taken GUARDED_BY(m_lock) = 0;   // of them, taken in by a flush

    // Worker only (invariant 2).
    struct Pair {
      const std::string* to;  // the recipient's name, kept by the producer
      uint64_t since;         // m_pushes when the pair was noted
      uint64_t sentRow;       // m_rowVersion when last sent; 0: never
      uint32_t refs;          // instruments of the topic the recipient is subscribed to
      bool stored;            // invariant 3
      bool rowAtStart;        // the source had a row when the pair was noted
    };
    std::vector<Pair> m_pairs;  // ascending by recipient
    CDataTable m_row;           // built by the worker; what the pairs are sent
    bool m_hasRow = false;
    uint64_t m_seen = 0;        // m_pushes as the worker last took them
    uint64_t m_rowVersion = 0;  // 1 up for each new m_row
    bool m_listed = false;      // in the worker's topic order
  };

  // `to` now receives `source`'s quotes; it is kept by the caller, at the same address,
  // for as long as this thread object lives. Safe on any thread.
  void NoteSubscribed(CSource& source, const std::string& to) EXCLUDES(m_notesLock);
  // `to` no longer receives them (one call per NoteSubscribed): its stored response goes
  // once it has as many of these as of those.
  void NoteUnsubscribed(CSource& source, const std::string& to) EXCLUDES(m_notesLock);

  unsigned Run() override;
  void OnTaskCopy(CQueueTaskItem& item) override;
  void OnTimeout() override;

  // Posts a request to forget the stored response for (topic, to), handled in order
  // with the responses posted before it.
  bool PostForget(const std::string& topic, const std::string& to);

  // A key of the worker's own, which the host never sees: an item holding it is a
  // request of PostForget and is not stored.
  static constexpr const char* kForgetKey = "zdr.forget";

 private:
  using TopicAndRecipient = std::pair<std::string, std::string>;
  using LatestMap = std::map<TopicAndRecipient, CQueueRespData>;
  // A key of m_latestByTopic seen through views of its two texts.
  using KeyView = std::pair<std::string_view, std::string_view>;
  struct KeyViewHash {
    std::size_t operator()(const KeyView& key) const noexcept;
  };

  // Where a posted item of one shape keeps what the worker reads of it.
  struct ItemLayout {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::uint64_t shape = 0;                // 0: none yet
    std::size_t topic = kNone, to = kNone;  // index of a text value, or kNone
    bool forget = false;
  };
  // The layout of `item`'s shape, worked out once for each of the last few shapes met
  // (responses, forgets).
  const ItemLayout& LayoutOf(const CQueueTaskItem& item) REQUIRES(m_worker);
  // The text of `key` (at `index` when the layout knows it): a view into `item`, or into
  // `spare` when the value must be read as text.
  static std::string_view TextOf(const CQueueTaskItem& item, const std::string& key,
                                 std::size_t index, std::string& spare);

  // A change of whom a source's state is for, in the order made.
  struct PairNote {
    CSource* source;
    const std::string* to;
    uint64_t since;
    bool subscribed;
    bool rowAtStart;
  };
  void Note(CSource& source, const std::string& to, bool subscribed) EXCLUDES(m_notesLock);
  void TakeNotes() REQUIRES(m_worker) EXCLUDES(m_notesLock);
  void Apply(const PairNote& note) REQUIRES(m_worker);

  void OnBacklogHandled() override;
  void FlushIfDue() REQUIRES(m_worker);
  void Flush() REQUIRES(m_worker);
  // What one flush sends of a source, and how many responses.
  uint64_t FlushSource(CSource& source) REQUIRES(m_worker);
  void RefreshRow(CSource& source) REQUIRES(m_worker);
  uint64_t FlushPosted(LatestMap::iterator first, LatestMap::iterator last) REQUIRES(m_worker);
  void Send(const CQueueRespData& response) REQUIRES(m_worker);

  void Forget(const KeyView& key) REQUIRES(m_worker);
  void Store(const KeyView& key, const CQueueRespData& response) REQUIRES(m_worker);
  // The entry of `key`, or end().
  LatestMap::iterator Find(const KeyView& key) REQUIRES(m_worker);
  // The entry of `key`, made from the defaults when new; the next Find looks after it
  // first.
  LatestMap::iterator EntryFor(const KeyView& key) REQUIRES(m_worker);
  LatestMap::iterator NewEntry(const KeyView& key) REQUIRES(m_worker);

  const Sink m_sink;
  const Builder m_builder;
  const RecordWriter m_writer;
  // Set before the worker starts.
  ICounts* m_counts = nullptr;
  FlushHook m_flushHook = nullptr;
  uint32_t m_intervalMs = kFlushIntervalMs;
  bool m_changesOnly = false;

  WorkerRole m_worker;
  // A leaf, held to append a note or to take them all; never by a push.
  SectionLock m_notesLock;
  std::vector<PairNote> m_notes GUARDED_BY(m_notesLock);

  std::vector<PairNote> m_takenNotes GUARDED_BY(m_worker);
  // Every source ever noted, by topic: the order of a flush.
  std::map<std::string_view, CSource*> m_topics GUARDED_BY(m_worker);
  uint64_t m_pairsStored GUARDED_BY(m_worker) = 0;
  // The response a flush sends for the source in hand, its recipient changed per pair.
  CQueueRespData m_message GUARDED_BY(m_worker);
  CSource::State m_state GUARDED_BY(m_worker);

  LatestMap m_latestByTopic GUARDED_BY(m_worker);
  // Every entry of m_latestByTopic by hashed key: a response finds its entry with one
  // look-up instead of a walk down the tree. The views point into the map's own keys,
  // which stay where they are until their entry is erased, and it is erased here first.
  std::unordered_map<KeyView, LatestMap::iterator, KeyViewHash> m_entryByKey GUARDED_BY(m_worker);
  // Every posted quote has the same keys: its envelope walks are made once.
  CQueueRespData::ShapeMemo m_shapes GUARDED_BY(m_worker);
  static constexpr std::size_t kLayouts = 4;
  ItemLayout m_layouts[kLayouts] GUARDED_BY(m_worker);
  std::size_t m_nextLayout GUARDED_BY(m_worker) = 0;
  // The entry last looked up with EntryFor, or end().
  LatestMap::iterator m_lastEntry GUARDED_BY(m_worker);
  // The start of the next slot of the grid.
  uint64_t m_nextFlushMs GUARDED_BY(m_worker);
};

#endif  // ZIDIDIRERA_QUEUE_THREAD_DATAFEED_H_
