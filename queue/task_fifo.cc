#include "queue/task_fifo.h"

#include <memory>

TaskFifo::TaskFifo() : m_head(nullptr), m_tail(nullptr), m_count(0) {}

TaskFifo::~TaskFifo() {
  if (!IsEmpty()) Clear();
}

bool TaskFifo::Push(CQueueTaskItem* item) {
  if (item == nullptr) return false;
  SectionGuard guard(m_lock);
  const bool was_empty = m_tail == nullptr;
  if (was_empty) {
    m_head = item;
  } else {
    m_tail->m_next = item;
  }
  m_tail = item;
  item->m_next = nullptr;
  ++m_count;
  return was_empty;
}

bool TaskFifo::PushCopy(CQueueTaskItem item) { return Push(new CQueueTaskItem(item)); }

CQueueTaskItem* TaskFifo::Pop() {
  SectionGuard guard(m_lock);
  CQueueTaskItem* item = m_head;
  if (item == nullptr) return nullptr;
  m_head = item->m_next;
  if (m_head == nullptr) m_tail = nullptr;
  item->m_next = nullptr;
  --m_count;
  return item;
}

bool TaskFifo::PopInto(CQueueTaskItem& out) {
  std::unique_ptr<CQueueTaskItem> item(Pop());
  if (item == nullptr) return false;
  out = *item;
  return true;
}

CQueueTaskItem* TaskFifo::TakeAll() {
  SectionGuard guard(m_lock);
  CQueueTaskItem* chain = m_head;
  m_head = nullptr;
  m_tail = nullptr;
  m_count = 0;
  return chain;
}

void TaskFifo::PutBack(CQueueTaskItem* chain) {
  if (chain == nullptr) return;
  CQueueTaskItem* last = chain;
  int32_t count = 1;
  for (; last->m_next != nullptr; last = last->m_next) ++count;
  SectionGuard guard(m_lock);
  last->m_next = m_head;
  if (m_head == nullptr) m_tail = last;
  m_head = chain;
  m_count += count;
}

// Unlocked by design: called only once no other thread uses the FIFO.
bool TaskFifo::IsEmpty() const NO_THREAD_SAFETY_ANALYSIS { return m_head == nullptr; }

// Each Pop enters the lock again, which a critical section allows.
void TaskFifo::Clear() {
  SectionGuard guard(m_lock);
  while (CQueueTaskItem* item = Pop()) delete item;
}

int32_t TaskFifo::GetCount() {
  SectionGuard guard(m_lock);
  return m_count;
}
