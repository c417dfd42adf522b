// An intrusive FIFO of heap queue items, linked through CQueueTaskItem::m_next.
//
// Safe for concurrent use: Push and Pop hold the FIFO's lock while the links change,
// and nothing else is locked while it is held (a leaf lock). Items inside belong to
// the FIFO; a popped item belongs to the caller.
//
// Plain items that have been emptied are kept as spares (up to kMaxSpares; see Append
// for spares a poster gives back) and reused by PushCopy and by posters that fill them
// themselves: an item is made on the posting thread and let go of on the popping one,
// and through the heap every one of them would cross between the two threads' arenas.
#ifndef ZIDIDIRERA_QUEUE_TASK_FIFO_H_
#define ZIDIDIRERA_QUEUE_TASK_FIFO_H_

#include <cstdint>

#include "queue/queue_items.h"
#include "queue/section_lock.h"

class TaskFifo {
 public:
  TaskFifo();
  ~TaskFifo();  // frees items still queued, unhandled
  TaskFifo(const TaskFifo&) = delete;
  TaskFifo& operator=(const TaskFifo&) = delete;

  // Both pushes return true when the FIFO was empty before, false otherwise (and for a
  // null item).
  bool Push(CQueueTaskItem* item);
  // Queues a heap CQueueTaskItem holding `item`'s contents (a spare when one is kept);
  // the copy is made by the caller, outside the lock.
  bool PushCopy(CQueueTaskItem item);
  CQueueTaskItem* Pop();
  // Pops into `out`, which takes the whole contents, and lets go of the heap item
  // (kept as a spare); false when empty.
  bool PopInto(CQueueTaskItem& out);
  // Takes every queued item at once, as a chain linked through m_next in FIFO order
  // (null when empty), which then belongs to the caller. One lock for a whole backlog.
  CQueueTaskItem* TakeAll();
  // Puts a chain taken by TakeAll back in front of whatever was queued since.
  void PutBack(CQueueTaskItem* chain);
  // Takes back a chain of items popped or taken from here whose contents have been
  // moved out: plain items are kept as spares while there is room, the rest deleted.
  void Recycle(CQueueTaskItem* chain);
  // A run of items linked through m_next, `tail` its last, `count` its length.
  struct Chain {
    CQueueTaskItem* head = nullptr;
    CQueueTaskItem* tail = nullptr;
    int32_t count = 0;
  };
  // Takes every spare at once, for a poster that fills them itself, outside the lock.
  // The FIFO knows the last of its spares, so this costs the same for one or a
  // thousand; a poster that walked them under the lock would wait for each item's
  // memory in turn while the worker waited for the lock.
  Chain TakeSpares();
  // Links `items` at the tail in one go and takes back the spares a poster took and
  // did not fill; true when the FIFO was empty before (false for no items). Spares
  // given back are kept while the FIFO then holds at most twice kMaxSpares (they were
  // kept here before, and Recycle adds at most kMaxSpares meanwhile); beyond that they
  // are deleted.
  bool Append(Chain items, Chain spares);
  // Whether Recycle may keep `item`: only an item of exactly this class, since one
  // posted with Push may be of a derived class, with more to it than an empty container.
  static bool IsReusable(const CQueueTaskItem& item);
  // Reads without the lock; meant for destruction only.
  bool IsEmpty() const;
  void Clear();
  int32_t GetCount();

  static constexpr int32_t kMaxSpares = 1024;

 private:
  // Links `item` at the tail; true when the FIFO was empty.
  bool Link(CQueueTaskItem* item) REQUIRES(m_lock);
  // Keeps `item` as a spare if it may be reused and there is room; false otherwise.
  bool KeepSpare(CQueueTaskItem* item) REQUIRES(m_lock);

  CQueueTaskItem* m_head GUARDED_BY(m_lock);
  CQueueTaskItem* m_tail GUARDED_BY(m_lock);
  SectionLock m_lock;
  int32_t m_count GUARDED_BY(m_lock);
  CQueueTaskItem* m_spares GUARDED_BY(m_lock);     // linked through m_next, all empty
  CQueueTaskItem* m_lastSpare GUARDED_BY(m_lock);  // the last of m_spares, or null
  int32_t m_spareCount GUARDED_BY(m_lock);
};

#endif  // ZIDIDIRERA_QUEUE_TASK_FIFO_H_
