// A worker thread woken by a semaphore: it drains a TaskFifo, calling a handler per
// item, and calls OnTimeout whenever a whole wait for work passes without a post.
//
// Owner's calling order: construct, Start once, post from any threads, Stop, destroy.
// Handlers run only on the worker thread and never overlap. Destroying a running
// object stops and joins its worker first; a derived class whose handlers use its own
// members calls StopAndJoin at the top of its destructor.
#ifndef ZIDIDIRERA_QUEUE_THREAD_BASE_H_
#define ZIDIDIRERA_QUEUE_THREAD_BASE_H_

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "queue/queue_items.h"
#include "queue/task_fifo.h"

class CThreadBase {
 public:
  CThreadBase();
  virtual ~CThreadBase();
  CThreadBase(const CThreadBase&) = delete;
  CThreadBase& operator=(const CThreadBase&) = delete;

  // Starts the worker; true also when one already runs (no second one is made). After
  // Stop, first waits for the old worker to end.
  virtual bool Start();
  // Tells the worker to leave its loop and wakes it; nonzero when the wake-up
  // succeeded. Does not wait.
  virtual int Stop();
  virtual uint32_t Suspend();
  virtual uint32_t Resume();
  // Queues a heap item, which the FIFO then owns; false for a null item.
  virtual bool PostTask(CQueueTaskItem* item);
  virtual unsigned Run();
  virtual void OnTask(CQueueTaskItem* item) = 0;  // owns the item
  virtual void OnTimeout() = 0;

  // Stops the worker and waits for it to end; safe to call more than once and before
  // Start. Not to be called from the worker itself.
  void StopAndJoin();

  static unsigned ThreadProc(void* arg);

 protected:
  platform::SemaphoreHandle m_semaphore;
  platform::ThreadHandle m_thread;
  uint32_t m_waitTimeoutMs;
  std::atomic<bool> m_stopped;
  TaskFifo m_tasks;
};

// A worker that hands its handler a worker-owned copy of each item.
class CThreadBase2 : public CThreadBase {
 public:
  unsigned Run() override;
  void OnTask(CQueueTaskItem* item) override;  // never called by Run

  // Queues a whole copy of `item` as a plain CQueueTaskItem. Always true.
  virtual bool PostTaskCopy(const CQueueTaskItem& item);
  virtual void OnTaskCopy(CQueueTaskItem& item) = 0;
};

#endif  // ZIDIDIRERA_QUEUE_THREAD_BASE_H_
