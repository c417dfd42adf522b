#include "vendor/vendor_calls.h"

#include "platform/platform.h"

namespace vendor {
namespace {

thread_local int t_callsHere = 0;

}  // namespace

int CallsInProgress::Begin(const char* function, uint64_t nowMs) noexcept {
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = m_slots[i];
    const char* free = nullptr;
    if (slot.function.load(std::memory_order_relaxed) != nullptr) continue;
    // The time first, so that a reader that sees the function sees when it began.
    slot.sinceMs.store(nowMs, std::memory_order_relaxed);
    if (slot.function.compare_exchange_strong(free, function, std::memory_order_release)) {
      return i;
    }
  }
  return -1;
}

void CallsInProgress::End(int slot) noexcept {
  if (slot >= 0) m_slots[slot].function.store(nullptr, std::memory_order_release);
}

bool CallsInProgress::Longest(Call* out) const noexcept {
  bool found = false;
  ForEach([&](const Call& call, int) {
    if (!found || call.sinceMs < out->sinceMs) *out = call;
    found = true;
  });
  return found;
}

CallScope::CallScope(CallsInProgress& calls, const char* function) noexcept
    : m_calls(calls), m_slot(-1) {
  m_call.function = function;
  m_call.sinceMs = platform::MonotonicMs();
  m_slot = m_calls.Begin(function, m_call.sinceMs);
  ++t_callsHere;
}

CallScope::~CallScope() {
  --t_callsHere;
  m_calls.End(m_slot);
}

uint64_t CallScope::ElapsedMs() const noexcept {
  const uint64_t now = platform::MonotonicMs();
  return now > m_call.sinceMs ? now - m_call.sinceMs : 0;
}

bool CallScope::InsideCall() noexcept { return t_callsHere > 0; }

}  // namespace vendor
