// An intrusive FIFO of heap queue items, linked through CQueueTaskItem::m_next.
//
// Safe for concurrent use: Push and Pop hold the FIFO's lock while the links change,
// and nothing else is locked while it is held (a leaf lock). Items inside belong to
// the FIFO; a popped item belongs to the caller.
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
  // Queues a new heap CQueueTaskItem copied from `item`; the copy is made outside the
  // lock.
  bool PushCopy(CQueueTaskItem item);
  CQueueTaskItem* Pop();
  // Pops into `out` by whole assignment and deletes the heap item; false when empty.
  bool PopInto(CQueueTaskItem& out);
  // Takes every queued item at once, as a chain linked through m_next in FIFO order
  // (null when empty), which then belongs to the caller. One lock for a whole backlog.
  CQueueTaskItem* TakeAll();
  // Puts a chain taken by TakeAll back in front of whatever was queued since.
  void PutBack(CQueueTaskItem* chain);
  // Reads without the lock; meant for destruction only.
  bool IsEmpty() const;
  void Clear();
  int32_t GetCount();

 private:
  CQueueTaskItem* m_head GUARDED_BY(m_lock);
  CQueueTaskItem* m_tail GUARDED_BY(m_lock);
  SectionLock m_lock;
  int32_t m_count GUARDED_BY(m_lock);
};

#endif  // ZIDIDIRERA_QUEUE_TASK_FIFO_H_
