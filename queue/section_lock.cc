#include "queue/section_lock.h"

#include <cstddef>
#include <cstring>

SectionLock::SectionLock() { m_section.Init(); }

SectionLock::~SectionLock() { m_section.Delete(); }

void SectionLock::Lock() { m_section.Enter(); }

bool SectionLock::TryLock() { return m_section.TryEnter(); }

void SectionLock::Unlock() { m_section.Leave(); }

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
    if (--m_depth > 0) return;
    m_owner = std::thread::id();
    ++m_serving;
  }
  m_turnChanged.notify_all();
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
