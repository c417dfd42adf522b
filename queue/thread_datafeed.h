// The response conflation thread: pushed-quote responses are posted to it, it keeps the
// latest response per topic and subscriber, and delivers every stored response to the
// host at least every 300 ms, and again every 300 ms while idle.
//
// Only the worker thread touches the stored responses and, once the thread runs, the
// inherited wait timeout, which it shortens so that no wait outlasts the next flush.
#ifndef ZIDIDIRERA_QUEUE_THREAD_DATAFEED_H_
#define ZIDIDIRERA_QUEUE_THREAD_DATAFEED_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "queue/queue_items.h"
#include "queue/thread_base.h"

class CThreadDatafeed : public CThreadBase2 {
 public:
  // Where flushed responses go; the plug-in passes its SendToHost.
  using Sink = int (*)(CUIData* response);

  static constexpr uint32_t kFlushIntervalMs = 300;

  explicit CThreadDatafeed(Sink sink);
  ~CThreadDatafeed() override;

  void OnTaskCopy(CQueueTaskItem& item) override;
  void OnTimeout() override;

  // Posts a request to forget the stored response for (topic, to), handled in order
  // with the responses posted before it.
  bool PostForget(const std::string& topic, const std::string& to);

  // Keys of the worker's own, which the host never sees. An item holding kForgetKey is
  // a request of PostForget and is not stored. A response holding a container under
  // kRecipientsKey is stored for each of that container's keys in turn, as if posted
  // once per recipient with "To" set to it: a producer with many recipients for one
  // response posts it once, and the recipients' entries share one envelope.
  static constexpr const char* kForgetKey = "zdr.forget";
  static constexpr const char* kRecipientsKey = "zdr.recipients";

 private:
  using TopicAndRecipient = std::pair<std::string, std::string>;
  // A stored response, and whether it was stored for several recipients at once: it
  // then holds the "To" of one of them, and the flush gives it its own.
  struct Stored {
    CQueueRespData response;
    bool sharedTo = false;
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
    std::size_t recipients = kNone;         // index of a container, or kNone
    bool forget = false;
  };
  // The layout of `item`'s shape, worked out once for each of the last few shapes met
  // (responses to one recipient and to many, forgets).
  const ItemLayout& LayoutOf(const CQueueTaskItem& item);
  // The text of `key` (at `index` when the layout knows it): a view into `item`, or into
  // `spare` when the value must be read as text.
  static std::string_view TextOf(const CQueueTaskItem& item, const std::string& key,
                                 std::size_t index, std::string& spare);

  void Forget(const KeyView& key);
  void Store(const KeyView& key, const CQueueRespData& response, bool sharedTo,
             CQueueRespData::ShapeMemo& shapes);
  void StoreForEach(std::string_view topic, CQueueTaskItem& item);  // empties the item
  // The entry of `key`, or end().
  LatestMap::iterator Find(const KeyView& key);
  void Flush();

  const Sink m_sink;
  // Worker thread only.
  LatestMap m_latestByTopic;
  // Every entry of m_latestByTopic by hashed key: a response finds its entry with one
  // look-up instead of a walk down the tree. The views point into the map's own keys,
  // which stay where they are until their entry is erased, and it is erased here first.
  std::unordered_map<KeyView, LatestMap::iterator, KeyViewHash> m_entryByKey;
  // Every pushed quote has the same keys: its envelope walks are made once.
  CQueueRespData::ShapeMemo m_shapes;
  CQueueRespData::ShapeMemo m_fanOutShapes;  // for the stores of StoreForEach
  static constexpr std::size_t kLayouts = 4;
  ItemLayout m_layouts[kLayouts];
  std::size_t m_nextLayout = 0;
  // The entry the last response was stored in, or end().
  LatestMap::iterator m_lastEntry;
  uint64_t m_nextFlushMs;
};

#endif  // ZIDIDIRERA_QUEUE_THREAD_DATAFEED_H_
