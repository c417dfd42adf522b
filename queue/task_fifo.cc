/*
 * Keeps two singly linked lists under one lock: the queue, which runs from head to tail, and a
 * stack of emptied items kept for reuse. Both use the items' own link, so an item is in one list
 * at a time. Contents enter by moving into a spare or a new item, leave through a pop or a
 * whole-chain take, and the emptied item returns through Recycle. Pushes report whether the queue
 * was empty, which tells the poster to wake the worker.
 */
#include "queue/task_fifo.h"

#include <typeinfo>
#include <utility>

TaskFifo::TaskFifo()
    : m_head(nullptr),
      m_tail(nullptr),
      m_count(0),
      m_spares(nullptr),
      m_lastSpare(nullptr),
      m_spareCount(0) {}

TaskFifo::~TaskFifo() NO_THREAD_SAFETY_ANALYSIS {
  if (!IsEmpty()) Clear();
  while (CQueueTaskItem* spare = m_spares) {
    m_spares = spare->m_next;
    delete spare;
  }
}

// The item's own link is overwritten, so a chain passed here would lose everything after its first
// item; Append takes chains.
bool TaskFifo::Link(CQueueTaskItem* item) {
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

bool TaskFifo::Push(CQueueTaskItem* item) {
  if (item == nullptr) return false;
  SectionGuard guard(m_lock);
  return Link(item);
}

// The contents move into the item, so filling a spare under the lock is a few pointer
// writes; a spare holds nothing that moving into it would have to let go of.
bool TaskFifo::PushCopy(CQueueTaskItem item) {
  {
    SectionGuard guard(m_lock);
    if (CQueueTaskItem* spare = m_spares) {
      m_spares = spare->m_next;
      if (m_spares == nullptr) m_lastSpare = nullptr;
      --m_spareCount;
      // Assigning through the base class moves the contents only and leaves the link to Link.
      static_cast<CUIData&>(*spare) = std::move(static_cast<CUIData&>(item));
      return Link(spare);
    }
  }
  // The lock is released while the heap is used. Push takes it again and tests for an empty queue
  // then, so the result holds even if others posted in between.
  auto* fresh = new CQueueTaskItem;
  static_cast<CUIData&>(*fresh) = std::move(static_cast<CUIData&>(item));
  return Push(fresh);
}

bool TaskFifo::IsReusable(const CQueueTaskItem& item) {
  return typeid(item) == typeid(CQueueTaskItem);
}

bool TaskFifo::KeepSpare(CQueueTaskItem* item) {
  if (m_spareCount >= kMaxSpares || !IsReusable(*item)) return false;
  item->m_next = m_spares;
  if (m_spares == nullptr) m_lastSpare = item;
  m_spares = item;
  ++m_spareCount;
  return true;
}

void TaskFifo::Recycle(CQueueTaskItem* chain) {
  for (CQueueTaskItem* item = chain; item != nullptr; item = item->m_next) {
    item->Clear();  // empty already, unless the caller left something in it
  }
  // Refused items are only relinked under the lock and deleted after it is released, so other
  // threads do not wait for the heap.
  CQueueTaskItem* refused = nullptr;
  {
    SectionGuard guard(m_lock);
    while (chain != nullptr) {
      CQueueTaskItem* item = chain;
      chain = item->m_next;
      if (!KeepSpare(item)) {
        item->m_next = refused;
        refused = item;
      }
    }
  }
  while (refused != nullptr) delete std::exchange(refused, refused->m_next);
}

TaskFifo::Chain TaskFifo::TakeSpares() {
  SectionGuard guard(m_lock);
  const Chain taken{std::exchange(m_spares, nullptr), std::exchange(m_lastSpare, nullptr),
                    std::exchange(m_spareCount, 0)};
  return taken;
}

bool TaskFifo::Append(Chain items, Chain spares) {
  bool was_empty = false;
  {
    SectionGuard guard(m_lock);
    if (items.head != nullptr) {
      was_empty = m_tail == nullptr;
      if (was_empty) {
        m_head = items.head;
      } else {
        m_tail->m_next = items.head;
      }
      m_tail = items.tail;
      m_tail->m_next = nullptr;
      m_count += items.count;
    }
    // The returned chain is kept whole or not at all: with 1024 spares here, 1024 more fit (2048),
    // while 1025 would all be deleted.
    if (spares.head != nullptr && m_spareCount + spares.count <= 2 * kMaxSpares) {
      spares.tail->m_next = m_spares;
      if (m_spares == nullptr) m_lastSpare = spares.tail;
      m_spares = spares.head;
      m_spareCount += spares.count;
      spares.head = nullptr;
    }
  }
  while (spares.head != nullptr) delete std::exchange(spares.head, spares.head->m_next);
  return was_empty;
}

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
  CQueueTaskItem* item = Pop();
  if (item == nullptr) return false;
  static_cast<CUIData&>(out) = std::move(static_cast<CUIData&>(*item));
  out.m_next = nullptr;
  Recycle(item);
  return true;
}

CQueueTaskItem* TaskFifo::TakeAll() {
  SectionGuard guard(m_lock);
  CQueueTaskItem* chain = m_head;
  m_head = nullptr;
  // A tail left set would make the next push link behind an item that is gone.
  m_tail = nullptr;
  m_count = 0;
  return chain;
}

void TaskFifo::PutBack(CQueueTaskItem* chain) {
  if (chain == nullptr) return;
  CQueueTaskItem* last = chain;
  int32_t count = 1;
  // The chain is still the caller's, so it is counted before locking. Putting back A, B when C was
  // queued since gives A, B, C and a count of 3.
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
