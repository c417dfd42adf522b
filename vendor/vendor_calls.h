// The vendor calls in progress: which thread is inside one (a connection report made
// there is left until the call is over), and which function has been running longest
// (the status, and the log's line for a call that takes seconds).
//
// Safe for concurrent use; nothing here locks or allocates, so that it can be used
// around every vendor call.
#ifndef ZIDIDIRERA_VENDOR_VENDOR_CALLS_H_
#define ZIDIDIRERA_VENDOR_VENDOR_CALLS_H_

#include <atomic>
#include <cstdint>

namespace vendor {

class CallsInProgress {
 public:
  // Calls followed at once; one more is only counted as being inside (InsideCall), not
  // shown by Longest.
  static constexpr int kSlots = 32;

  struct Call {
    const char* function = nullptr;  // one of the vendor's function names
    uint64_t sinceMs = 0;            // platform::MonotonicMs when it began
  };

  // The call that began longest ago and has not ended; false when none runs.
  bool Longest(Call* out) const noexcept;
  // Calls `visit(call, slot)` for each call in progress (the log's periodic look).
  template <typename Visit>
  void ForEach(Visit visit) const noexcept {
    for (int i = 0; i < kSlots; ++i) {
      const Slot& slot = m_slots[i];
      Call call;
      call.function = slot.function.load(std::memory_order_acquire);
      if (call.function == nullptr) continue;
      call.sinceMs = slot.sinceMs.load(std::memory_order_relaxed);
      visit(call, i);
    }
  }

 private:
  friend class CallScope;
  struct Slot {
    std::atomic<const char*> function{nullptr};
    std::atomic<uint64_t> sinceMs{0};
  };
  int Begin(const char* function, uint64_t nowMs) noexcept;
  void End(int slot) noexcept;
  Slot m_slots[kSlots];
};

// One vendor call, for its scope: the calling thread is inside a vendor call, and the
// call is listed in `calls`.
class CallScope {
 public:
  CallScope(CallsInProgress& calls, const char* function) noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Milliseconds since the call began.
  uint64_t ElapsedMs() const noexcept;
  const char* Function() const noexcept { return m_call.function; }

  // True while the calling thread is inside a vendor call.
  static bool InsideCall() noexcept;

 private:
  CallsInProgress& m_calls;
  CallsInProgress::Call m_call;
  int m_slot;
};

}  // namespace vendor

#endif  // ZIDIDIRERA_VENDOR_VENDOR_CALLS_H_
