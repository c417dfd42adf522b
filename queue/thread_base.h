// A worker thread woken by a semaphore: it drains a TaskFifo, calling a handler per
// item, and calls OnTimeout whenever a whole wait for work passes without a post.
//
// The waits are measured on the clock the thread is given, the system clock unless a
// test gives another.
//
// Owner's calling order: construct, Start, post from any threads, Stop, destroy. Start
// after Stop starts a new worker once the old one has ended (the plug-in never does).
// Handlers run only on the worker thread and never overlap. Destroying a running
// object stops and joins its worker first; a derived class whose handlers use its own
// members calls StopAndJoin at the top of its destructor.
#ifndef ZIDIDIRERA_QUEUE_THREAD_BASE_H_
#define ZIDIDIRERA_QUEUE_THREAD_BASE_H_

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "queue/clock.h"
#include "queue/queue_items.h"
#include "queue/task_fifo.h"

class CThreadBase {
 public:
  // `clock` outlives this object.
  explicit CThreadBase(Clock& clock = Clock::System());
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
  // Called by a post that found the FIFO empty: releases the semaphore only when the
  // worker sleeps on it, so that a steady stream of posts pays no release.
  void WakeWorker();
  // Waits on the semaphore for up to `timeoutMs` unless `hasWork` finds something to do
  // once the worker has said that it sleeps; kSignalled when it found work. A poster
  // that queues work and then calls WakeWorker either is seen by `hasWork` or wakes the
  // wait.
  template <typename HasWork>
  platform::WaitResult Sleep(uint32_t timeoutMs, HasWork hasWork) {
    m_sleeping.store(true);
    if (hasWork()) {
      m_sleeping.store(false);
      return platform::WaitResult::kSignalled;
    }
    const platform::WaitResult woken = m_clock.WaitSemaphore(m_semaphore, timeoutMs);
    m_sleeping.store(false);
    return woken;
  }

  Clock& m_clock;  // the waits' time, and that of a derived class's deadlines
  platform::SemaphoreHandle m_semaphore;
  platform::ThreadHandle m_thread;
  uint32_t m_waitTimeoutMs;
  std::atomic<bool> m_stopped;
  TaskFifo m_tasks;

 private:
  std::atomic<bool> m_sleeping;  // the worker waits, or is about to, on m_semaphore
};

// A worker that hands its handler a worker-owned copy of each item.
class CThreadBase2 : public CThreadBase {
 public:
  explicit CThreadBase2(Clock& clock = Clock::System()) : CThreadBase(clock) {}

  unsigned Run() override;
  void OnTask(CQueueTaskItem* item) override;  // never called by Run

  // Queues a whole copy of `item` as a plain CQueueTaskItem. Always true.
  virtual bool PostTaskCopy(const CQueueTaskItem& item);
  virtual void OnTaskCopy(CQueueTaskItem& item) = 0;

 protected:
  // Called after the handlers of each backlog taken from the FIFO, unless the worker was
  // told to stop meanwhile: work a derived class does once per backlog rather than once
  // per item.
  virtual void OnBacklogHandled() {}

 private:
  friend class CPostBatch;
};

// Posts whole copies to a CThreadBase2's worker in one go. Post makes each copy at once
// (in a spare item when the FIFO keeps some, all of them taken with one lock); Send,
// and the end of the batch, queue them all behind what was queued meanwhile with one
// lock of the FIFO, and wake the worker once. A producer that posts many items in a
// row pays one lock per batch instead of one per item, and the worker, which takes its
// backlog in one go, sees the batch whole rather than a few items at a time.
//
// Items of one batch reach the worker together and in the order posted; posts made
// meanwhile through PostTaskCopy, on any thread, go before them. One thread uses a
// batch; several batches may post to one thread at once.
class CPostBatch {
 public:
  explicit CPostBatch(CThreadBase2& thread) : m_thread(thread) {}
  ~CPostBatch() { Send(); }
  CPostBatch(const CPostBatch&) = delete;
  CPostBatch& operator=(const CPostBatch&) = delete;

  // Copies `item` into the batch as PostTaskCopy would; nothing is queued yet.
  void Post(const CQueueTaskItem& item);
  // The same, taking over the contents of an item the caller is done with, which is left
  // empty: one count of its shared storage less to make and to give back.
  void Post(CQueueTaskItem&& item);
  // Queues what was posted since the last Send.
  void Send();

 private:
  CThreadBase2& m_thread;
  TaskFifo::Chain m_items;
  TaskFifo::Chain m_spares;  // taken from the FIFO, still empty
  bool m_sparesOut = false;  // the FIFO had none to give since the last Send
};

#endif  // ZIDIDIRERA_QUEUE_THREAD_BASE_H_
