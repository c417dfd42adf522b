#include "queue/thread_base.h"

#include <utility>

namespace {

constexpr unsigned kWorkerFailed = 0xFFFFFFFFu;

void CloseWakeUp(platform::SemaphoreHandle& semaphore) {
  if (semaphore != nullptr) platform::CloseSemaphore(semaphore);
  semaphore = nullptr;
}

}  // namespace

CThreadBase::CThreadBase(Clock& clock)
    : m_clock(clock),
      m_semaphore(nullptr),
      m_thread(nullptr),
      m_waitTimeoutMs(1000),
      m_stopped(true),
      m_sleeping(false) {}

// The FIFO, destroyed after this body, frees the items still queued.
CThreadBase::~CThreadBase() {
  StopAndJoin();
  CloseWakeUp(m_semaphore);
}

bool CThreadBase::Start() {
  if (!m_stopped) return true;
  // A worker told to stop earlier may still be finishing: join it before replacing the
  // semaphore it waits on. The worker itself cannot do that.
  if (platform::IsCurrentThread(m_thread)) return false;
  StopAndJoin();
  CloseWakeUp(m_semaphore);

  m_semaphore = platform::NewSemaphore(0, 1);
  if (m_semaphore == nullptr) return false;
  m_stopped = false;
  m_thread = platform::BeginThread(ThreadProc, this);
  if (m_thread == nullptr) {
    m_stopped = true;
    CloseWakeUp(m_semaphore);
    return false;
  }
  return true;
}

namespace {

// Runs one handler call. Whatever it throws ends only that call: a worker that died
// would leave every later post queued and unhandled for good.
template <typename Call>
void RunHandler(Call call) {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

int CThreadBase::Stop() {
  m_stopped = true;
  return platform::ReleaseSemaphore(m_semaphore) ? 1 : 0;
}

uint32_t CThreadBase::Suspend() { return platform::SuspendThread(m_thread); }

uint32_t CThreadBase::Resume() { return platform::ResumeThread(m_thread); }

bool CThreadBase::PostTask(CQueueTaskItem* item) {
  if (item == nullptr) return false;
  // The worker waits only after a pop, under the FIFO's lock, found it empty: the first
  // push after that pop finds it empty too and wakes the worker. A push behind queued
  // items needs no wake-up, since the worker drains the FIFO before it waits again.
  if (m_tasks.Push(item)) WakeWorker();
  return true;
}

void CThreadBase::WakeWorker() {
  if (m_sleeping.exchange(false)) platform::ReleaseSemaphore(m_semaphore);
}

unsigned CThreadBase::Run() {
  while (!m_stopped) {
    if (CQueueTaskItem* item = m_tasks.Pop()) {
      RunHandler([&] { OnTask(item); });
      continue;
    }
    platform::WaitResult woken = Sleep(m_waitTimeoutMs, [this] { return m_tasks.GetCount() > 0; });
    if (woken == platform::WaitResult::kFailed) break;
    if (woken == platform::WaitResult::kTimedOut) RunHandler([&] { OnTimeout(); });
  }
  return 0;
}

void CThreadBase::StopAndJoin() {
  m_stopped = true;
  // Refused only while a wake-up is pending, which ends the wait all the same.
  platform::ReleaseSemaphore(m_semaphore);
  if (m_thread == nullptr || platform::IsCurrentThread(m_thread)) return;
  // A failed join keeps the handle: the worker may still run.
  if (platform::JoinThread(m_thread)) m_thread = nullptr;
}

// The worker's entry. An exception leaving a thread procedure ends the process, host
// included; here it ends only the worker, which then counts as stopped.
unsigned CThreadBase::ThreadProc(void* arg) {
  if (arg == nullptr) return kWorkerFailed;
  auto* self = static_cast<CThreadBase*>(arg);
  try {
    return self->Run();
  } catch (...) {
    self->m_stopped = true;
    return kWorkerFailed;
  }
}

// The backlog is taken in one go, so that the worker does not contend with the posters
// for the FIFO's lock once per item; each item is still handed over as PopInto would,
// one at a time and in order, and the emptied heap items go back to the FIFO together.
// Items left when the worker is told to stop go back to the FIFO, as if they had never
// been taken.
//
// The items were written on the posting threads: while one item is handled, the
// contents of the next item and the item after that are fetched, so that the worker
// does not wait for each of them in turn.
unsigned CThreadBase2::Run() {
  while (!m_stopped) {
    if (CQueueTaskItem* chain = m_tasks.TakeAll()) {
      CQueueTaskItem* emptied = nullptr;
      __builtin_prefetch(chain->m_next);
      while (chain != nullptr && !m_stopped) {
        CQueueTaskItem* item = chain;
        chain = std::exchange(item->m_next, nullptr);
        if (chain != nullptr) {
          chain->Prefetch();
          if (chain->m_next != nullptr) __builtin_prefetch(chain->m_next);
        }
        CQueueTaskItem local;
        static_cast<CUIData&>(local) = std::move(static_cast<CUIData&>(*item));
        // Gone before the handler runs, as PopInto leaves it; only a plain item, with
        // nothing left in it, waits to be reused.
        if (TaskFifo::IsReusable(*item)) {
          item->m_next = std::exchange(emptied, item);
        } else {
          delete item;
        }
        RunHandler([&] { OnTaskCopy(local); });
      }
      m_tasks.Recycle(emptied);
      m_tasks.PutBack(chain);
      if (!m_stopped) RunHandler([&] { OnBacklogHandled(); });
      continue;
    }
    platform::WaitResult woken = Sleep(m_waitTimeoutMs, [this] { return m_tasks.GetCount() > 0; });
    if (woken == platform::WaitResult::kFailed) break;
    if (woken == platform::WaitResult::kTimedOut) RunHandler([&] { OnTimeout(); });
  }
  return 0;
}

void CThreadBase2::OnTask(CQueueTaskItem*) {}

bool CThreadBase2::PostTaskCopy(const CQueueTaskItem& item) {
  if (m_tasks.PushCopy(CQueueTaskItem(item))) WakeWorker();  // see PostTask
  return true;
}

// The copy is made before a spare is taken, so a copy that throws costs no item.
void CPostBatch::Post(const CQueueTaskItem& item) { Post(CQueueTaskItem(item)); }

void CPostBatch::Post(CQueueTaskItem&& item) {
  // Once the FIFO has none left, the rest of the batch is made fresh rather than asked
  // for under the lock again at every post.
  if (m_spares.head == nullptr && !m_sparesOut) {
    m_spares = m_thread.m_tasks.TakeSpares();
    m_sparesOut = m_spares.head == nullptr;
  }
  CQueueTaskItem* target = m_spares.head;
  if (target != nullptr) {
    // The spares were let go of on the worker's thread: the next one is fetched now, so
    // that the next post does not wait for it.
    m_spares.head = std::exchange(target->m_next, nullptr);
    if (m_spares.head != nullptr) __builtin_prefetch(m_spares.head, 1);
    if (--m_spares.count == 0) m_spares.tail = nullptr;
  } else {
    target = new CQueueTaskItem;
  }
  static_cast<CUIData&>(*target) = std::move(static_cast<CUIData&>(item));
  if (m_items.tail == nullptr) {
    m_items.head = target;
  } else {
    m_items.tail->m_next = target;
  }
  m_items.tail = target;
  ++m_items.count;
}

void CPostBatch::Send() {
  m_sparesOut = false;
  if (m_items.head == nullptr && m_spares.head == nullptr) return;
  const bool was_empty =
      m_thread.m_tasks.Append(std::exchange(m_items, {}), std::exchange(m_spares, {}));
  if (was_empty) m_thread.WakeWorker();  // see PostTask
}
