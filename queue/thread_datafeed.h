// The response conflation thread: it keeps the latest response per topic and subscriber,
// and delivers every stored response to the host at least every 300 ms, and again every
// 300 ms while idle. The 300 ms are measured on the thread's clock (see CThreadBase).
//
// Responses come in by two roads. PostTaskCopy queues a whole response. A producer of
// many quotes (the push path) hands over through a CSource per instrument instead: it
// writes the instrument's row in place and notes whom its latest state is for, and the
// worker builds each response from the row when a flush sends it. A quote replaced
// before a flush then costs its producer no response at all, and what waits for the
// host is bounded by the sources and the (topic, recipient) pairs, however fast the
// producer and however slow the host.
//
// Only the worker thread touches the stored responses and, once the thread runs, the
// inherited wait timeout, which it shortens so that no wait outlasts the next flush.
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
#include "queue/thread_base.h"

class CThreadDatafeed : public CThreadBase2 {
 public:
  // Where flushed responses go; the plug-in passes its SendToHost.
  using Sink = int (*)(CUIData* response);
  // Builds the response of a source's latest state for one recipient, as the producer
  // would have posted it, from the source's topic and row.
  using Builder = void (*)(CQueueRespData& response, const std::string& topic,
                           const std::string& to, const CDataTable& row);

  static constexpr uint32_t kFlushIntervalMs = 300;

  // `clock` outlives this object.
  explicit CThreadDatafeed(Sink sink, Builder builder = nullptr, Clock& clock = Clock::System());
  ~CThreadDatafeed() override;

  // What the worker tells of its work, for figures kept by its owner. Called on the
  // worker thread with none of this thread's locks held; an implementation only counts.
  class ICounts {
   public:
    // Pushes noted by producers (CHandOver::NotePush) and now taken in.
    virtual void CountTaken(uint64_t pushes) noexcept = 0;
    // A flush handed `sent` responses to the sink in `micros` microseconds and keeps
    // `stored` responses.
    virtual void CountFlush(uint64_t sent, uint64_t micros, uint64_t stored) noexcept = 0;

   protected:
    ~ICounts() = default;
  };
  // Set before Start; `counts` outlives the worker. Null, the default, counts nothing.
  void SetCounts(ICounts* counts) { m_counts = counts; }

  class CHandOver;
  // Whom a push is for; shared, and never changed once made.
  using Recipients = std::shared_ptr<const std::vector<std::string>>;
  // One instrument's hand-over point: its topic and row, and what the worker has not
  // taken in yet. The producer makes one per instrument and keeps it, at the same
  // address, for as long as this thread object lives; a source belongs to one thread.
  class CSource {
   public:
    // `topic` is fixed for good here, before the source is first handed over.
    explicit CSource(std::string topic) : m_topic(std::move(topic)) {}
    CSource(const CSource&) = delete;
    CSource& operator=(const CSource&) = delete;

   private:
    friend class CThreadDatafeed;
    friend class CHandOver;
    const std::string m_topic;
    // Written under the thread's hand-over lock only (CHandOver).
    CDataTable* m_row = nullptr;  // the producer's, written in place under that lock too
    CDataTable m_frozen;          // the row a push left, replaced since (SetRow)
    bool m_hasFrozen = false;
    bool m_uncaptured = false;  // pushed since the worker last took the row
    bool m_hasPush = false;     // pushed since the worker last took in the source
    uint64_t m_pushSeq = 0;
    Recipients m_recipients;              // of the latest push
    std::vector<std::string> m_excluded;  // recipients of that push forgotten since
    std::vector<std::pair<std::string, uint64_t>> m_forgets;  // recipient, when
    bool m_queued = false;
    CSource* m_next = nullptr;
    // Worker only.
    bool m_stale = false;   // entries wait for the row at the next flush
    CDataTable m_captured;  // the row taken for the flush in progress
  };

  // Holds the hand-over lock for a producer's notes, the row writes between them
  // included. A note wakes nobody: the worker takes the notes in at its next flush, at
  // most 300 ms on, so a steady stream of pushes costs it nothing in between.
  // Taken after the producer's own locks; nothing else is locked while it is held.
  class SCOPED_CAPABILITY CHandOver {
   public:
    [[nodiscard]] explicit CHandOver(CThreadDatafeed& thread) ACQUIRE(thread.m_handOverLock);
    ~CHandOver() RELEASE();
    CHandOver(const CHandOver&) = delete;
    CHandOver& operator=(const CHandOver&) = delete;

    // The source's row is now at `row` (a snapshot replaced it, or the first one came).
    // A push not yet sent keeps the row it left.
    void SetRow(CSource& source, CDataTable* row);
    // The source's row holds a new push, for `recipients`.
    void NotePush(CSource& source, const Recipients& recipients);
    // `to` no longer receives the source's quotes: its stored response goes, and a push
    // noted for it and not yet taken in is not stored for it.
    void NoteForget(CSource& source, const std::string& to);

   private:
    void Queue(CSource& source);
    CThreadDatafeed& m_thread;
  };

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
  // An entry's response as a source left it, to be built at the next flush; the order
  // of the push it holds.
  struct FromSource {
    CSource* source = nullptr;
    uint64_t seq = 0;
    bool stale = false;
  };
  // A stored response; one a source left is built at the next flush.
  struct Stored {
    CQueueRespData response;
    FromSource from;
  };
  using LatestMap = std::map<TopicAndRecipient, Stored>;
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
  const ItemLayout& LayoutOf(const CQueueTaskItem& item);
  // The text of `key` (at `index` when the layout knows it): a view into `item`, or into
  // `spare` when the value must be read as text.
  static std::string_view TextOf(const CQueueTaskItem& item, const std::string& key,
                                 std::size_t index, std::string& spare);

  // Within a CHandOver, which holds the lock for its whole life.
  void HandOverHeld() ASSERT_CAPABILITY(m_handOverLock) {}
  void OnBacklogHandled() override;
  // What a source held for the worker, taken under the hand-over lock.
  struct Taken {
    CSource* source;
    bool hasPush;
    uint64_t pushSeq;
    Recipients recipients;
    std::vector<std::string> excluded;
    std::vector<std::pair<std::string, uint64_t>> forgets;
  };
  // Takes in every queued source, and the rows of every source with entries to rebuild
  // in the same hold of the lock; for a flush.
  void TakeSources();
  void TakeQueued();
  void MoveQueued() REQUIRES(m_handOverLock);
  void ApplyTaken();
  void Apply(Taken& taken);
  void FlushIfDue();

  void Forget(const KeyView& key);
  void Store(const KeyView& key, const CQueueRespData& response);
  // The entry of `key`, or end().
  LatestMap::iterator Find(const KeyView& key);
  // The entry of `key`, made from the defaults when new; the next Find looks after it
  // first.
  LatestMap::iterator EntryFor(const KeyView& key);
  LatestMap::iterator NewEntry(const KeyView& key);
  void BuildFromSource(const TopicAndRecipient& key, Stored& stored);
  void Flush();

  const Sink m_sink;
  const Builder m_builder;
  // Set before the worker starts.
  ICounts* m_counts = nullptr;
  SectionLock m_handOverLock;  // taken after the producer's locks
  CSource* m_queuedHead GUARDED_BY(m_handOverLock) = nullptr;
  CSource* m_queuedTail GUARDED_BY(m_handOverLock) = nullptr;
  std::size_t m_queuedCount GUARDED_BY(m_handOverLock) = 0;
  uint64_t m_seq GUARDED_BY(m_handOverLock) = 0;  // orders pushes and forgets
  // Pushes noted since the worker last took them in, and (worker only) taken in since it
  // last counted them.
  uint64_t m_pushesNoted GUARDED_BY(m_handOverLock) = 0;
  uint64_t m_pushesTaken = 0;
  // Worker thread only.
  std::vector<CSource*> m_staleSources;  // sources with m_stale set
  std::vector<Taken> m_taken;            // taken from the sources, m_takenApplied of them taken in
  std::size_t m_takenApplied = 0;
  LatestMap m_latestByTopic;
  // Every entry of m_latestByTopic by hashed key: a response finds its entry with one
  // look-up instead of a walk down the tree. The views point into the map's own keys,
  // which stay where they are until their entry is erased, and it is erased here first.
  std::unordered_map<KeyView, LatestMap::iterator, KeyViewHash> m_entryByKey;
  // Every pushed quote has the same keys: its envelope walks are made once.
  CQueueRespData::ShapeMemo m_shapes;
  static constexpr std::size_t kLayouts = 4;
  ItemLayout m_layouts[kLayouts];
  std::size_t m_nextLayout = 0;
  // The entry last looked up with EntryFor, or end().
  LatestMap::iterator m_lastEntry;
  uint64_t m_nextFlushMs;
};

#endif  // ZIDIDIRERA_QUEUE_THREAD_DATAFEED_H_
