#include "queue/section_lock.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A lock used against its rules: said where a debug run shows it, then the process ends
// before the fault spreads.
[[noreturn]] void Misused(const char* what) {
  std::fprintf(stderr, "lock misused: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

SectionLock::SectionLock() { m_section.Init(); }

SectionLock::~SectionLock() { m_section.Delete(); }

#ifndef NDEBUG

void SectionLock::NoteEntered() {
  m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++m_depth;
}

void SectionLock::Lock() {
  m_section.Enter();
  NoteEntered();
}

bool SectionLock::TryLock() {
  if (!m_section.TryEnter()) return false;
  NoteEntered();
  return true;
}

void SectionLock::Unlock() {
  AssertHeld();
  if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_section.Leave();
}

// Only the holder ever stores its own id, so another thread reads an id that is not its
// own whatever the order.
void SectionLock::AssertHeld() const {
  if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    Misused("SectionLock not held by this thread");
  }
}

#else

void SectionLock::Lock() { m_section.Enter(); }

bool SectionLock::TryLock() { return m_section.TryEnter(); }

void SectionLock::Unlock() { m_section.Leave(); }

void SectionLock::AssertHeld() const {}

#endif

SectionGuard::SectionGuard(SectionLock* lock) : m_lock(lock) {
  if (m_lock != nullptr) m_lock->Lock();
}

SectionGuard::SectionGuard(SectionLock& lock) : m_lock(&lock) { m_lock->Lock(); }

SectionGuard::~SectionGuard() {
  if (m_lock != nullptr) m_lock->Unlock();
}

void FairSectionLock::Lock() {
  std::unique_lock<std::mutex> hold(m_mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (m_depth > 0 && m_owner == self) {
    ++m_depth;
    return;
  }
  const uint64_t ticket = m_nextTicket++;
  m_turnChanged.wait(hold, [&] { return m_serving == ticket; });
  m_owner = self;
  m_depth = 1;
}

void FairSectionLock::Unlock() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) {
#ifndef NDEBUG
      Misused("FairSectionLock::Unlock by a thread that does not hold it");
#endif
      return;
    }
    if (--m_depth > 0) return;
    m_owner = std::thread::id();
    ++m_serving;
  }
  m_turnChanged.notify_all();
}

void FairSectionLock::AssertHeld() const {
#ifndef NDEBUG
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) {
    Misused("FairSectionLock not held by this thread");
  }
#endif
}

namespace {

// Length of `text` when it fits in `bound` bytes with its NUL, otherwise `bound`; reads
// no further than that (strcpy_s refuses the same names).
std::size_t BoundedLength(const char* text, std::size_t bound) {
  std::size_t length = 0;
  while (length < bound && text[length] != '\0') ++length;
  return length;
}

}  // namespace

NamedLock::NamedLock(bool createNow) : m_created(false) {
  std::memset(m_name, 0, sizeof(m_name));
  if (createNow) Create(nullptr);
}

NamedLock::~NamedLock() {
  if (m_created) Destroy();
}

// Creating again only renames: initialising a live critical section a second time would
// break it for the thread that may hold it.
bool NamedLock::Create(const char* name) {
  constexpr auto kBound = static_cast<std::size_t>(kNameBound);
  std::size_t length = name == nullptr ? kBound : BoundedLength(name, kBound);
  if (length >= kBound) {
    name = kDefaultName;
    length = std::strlen(kDefaultName);
  }
  std::memcpy(m_name, name, length);
  m_name[length] = '\0';
  if (!m_created) m_section.Init();
  m_created = true;
  return m_created;
}

bool NamedLock::Lock() {
  m_section.Enter();
  return true;
}

bool NamedLock::Unlock() {
  m_section.Leave();
  return true;
}

// Destroying a lock that was never created (or already destroyed) leaves it alone.
bool NamedLock::Destroy() {
  if (m_created) m_section.Delete();
  m_created = false;
  return true;
}
