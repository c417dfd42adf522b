// Queue items: host containers that can travel through a TaskFifo, and the response
// envelope the plug-in sends to the host.
//
// Items carry no lock; every hand-over between threads is a copy, so no item object is
// used by two threads.
#ifndef ZIDIDIRERA_QUEUE_QUEUE_ITEMS_H_
#define ZIDIDIRERA_QUEUE_QUEUE_ITEMS_H_

#include <cstdint>

#include "norvale/norvale_base.h"

// A host container plus the intrusive link of TaskFifo, which the FIFO sets when it
// links an item and clears when it lets go of one. A copy takes its source's link as it
// stands; the FIFO never links a copy without setting the link itself.
class CQueueTaskItem : public CUIData {
 public:
  CQueueTaskItem();
  explicit CQueueTaskItem(const CUIData& data);  // whole copy
  CQueueTaskItem(const CQueueTaskItem& other);   // whole copy, link copied
  CQueueTaskItem& operator=(const CQueueTaskItem& other);
  ~CQueueTaskItem() override;

  virtual const char* GetTypeName() const;

  CQueueTaskItem* m_next;
};

// The request-side wrapper through which a host message is read.
class CQueueSendItem : public CQueueTaskItem {
 public:
  explicit CQueueSendItem(const CQueueTaskItem& item);  // whole copy
  ~CQueueSendItem() override;
  const char* GetTypeName() const override;
};

// The response envelope: sixteen keys with fixed types, defaults and copy rules.
// A copy or assignment between two CQueueRespData carries only those keys (envelope
// copy); building one from a CQueueTaskItem carries every key (whole copy).
class CQueueRespData : public CQueueTaskItem {
 public:
  // How many of the envelope's keys are always carried, and how many only when present.
  static constexpr int kScalarKeyCount = 11;
  static constexpr int kContainerKeyCount = 5;

  CQueueRespData();  // "DATATYPE" 2001, "REQTYPE" 1, "IsLast" true, empty "MapData"
                     // and "TableIndex"
  explicit CQueueRespData(const CQueueTaskItem& item);  // whole copy
  CQueueRespData(const CQueueRespData& other);          // envelope copy
  // Envelope assignment, the merge rule of the response thread: the eleven scalar keys
  // are replaced; each container key only where `other` has it.
  CQueueRespData& operator=(const CQueueRespData& other);
  ~CQueueRespData() override;
  const char* GetTypeName() const override;

  // What envelope copies learned of the shapes of the containers they walked
  // (CUIData::GetShape), for a caller that assigns responses of one shape again and
  // again: with it each shape is walked once. One thread at a time.
  class ShapeMemo {
   private:
    friend class CQueueRespData;
    struct Verdict {
      std::uint64_t shape = 0;  // 0: none yet
      std::uint32_t keys = 0;
      bool holds = false;
    };
    Verdict m_source;  // keys: the envelope keys the source holds
    Verdict m_target;  // keys: the envelope keys a copy writes
  };
  // The envelope assignment, with the walks it makes remembered in `memo`.
  void AssignEnvelope(const CQueueRespData& other, ShapeMemo& memo);

 private:
  void CopyEnvelopeFrom(const CQueueRespData& other, ShapeMemo* memo);
};

// Fixed texts of every response the system builds.
inline constexpr const char* kResponseServerName = "ZiDidirera";
inline constexpr const char* kResponseThreadName = "frametunnel_thread_respnse";

#endif  // ZIDIDIRERA_QUEUE_QUEUE_ITEMS_H_
