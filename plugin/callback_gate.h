// Admits every road into the instance (host calls, vendor callbacks, the response
// thread's flush) only while the instance lives.
//
// The gate opens when the instance is fully built and closes when its destruction
// begins; closing can wait until every holder has left. The gate
// object is constant-initialised and trivially destructible, so a late callback can
// still test it after the instance and every other static are gone.
#ifndef ZIDIDIRERA_PLUGIN_CALLBACK_GATE_H_
#define ZIDIDIRERA_PLUGIN_CALLBACK_GATE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "diagnostics/log.h"

class CallbackGate {
 public:
  constexpr CallbackGate() : m_inFlight(0), m_open(false) {}

  // True when the caller may use the instance; it must call Leave afterwards.
  bool Enter();
  void Leave();
  void Open();
  static constexpr uint32_t kNoLimit = UINT32_MAX;
  // Refuses new holders and waits up to `waitMs` milliseconds (kNoLimit: until they
  // have) for the current ones to leave; true when none is left inside. Not where the
  // process's exit has ended their threads: those never leave.
  bool CloseAndDrain(uint32_t waitMs);
  // True while the calling thread holds the gate: it runs inside a call into the instance.
  static bool HeldByThisThread();

 private:
  std::atomic<int32_t> m_inFlight;
  std::atomic<bool> m_open;
};

// The plug-in's one gate.
extern CallbackGate g_callbackGate;

// Holds the gate for one scope; test it before touching the instance.
class GateHold {
 public:
  GateHold() : m_entered(g_callbackGate.Enter()) {}
  ~GateHold() {
    if (m_entered) g_callbackGate.Leave();
  }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  explicit operator bool() const { return m_entered; }

 private:
  const bool m_entered;
};

// Exceptions that ThroughGate kept from leaving the plug-in, since it was loaded, and
// the last of them: its text (what(), or "unknown exception" for what is no
// std::exception), and the road it came in by, the role of that road ("vendor: ...").
// `what` may be null. Safe on any thread, also after the instance is gone.
void NoteSwallowedException(diagnostics::Role road, const char* what) noexcept;
int64_t SwallowedExceptions() noexcept;
// "" when nothing was swallowed; at most kLastExceptionBytes bytes.
std::string LastSwallowedException();
inline constexpr std::size_t kLastExceptionBytes = 255;

// The role in which the calling thread runs inside the instance, as the diagnostics
// name it: that of the innermost road in on this thread. A vendor's callback made on a
// host thread runs as the vendor's; what it leaves for later, to the host's call it came
// in, runs as the host's. kHost on a thread that never came in.
diagnostics::Role CurrentRole() noexcept;

// Sets the calling thread's role for one scope.
class RoleScope {
 public:
  explicit RoleScope(diagnostics::Role role) noexcept;
  ~RoleScope();
  RoleScope(const RoleScope&) = delete;
  RoleScope& operator=(const RoleScope&) = delete;

 private:
  const diagnostics::Role m_previous;
};

// The one road in from outside (the host's calls, the vendor's callbacks, the response
// thread's flush, the diagnostics log's figures): runs `body` in `role` while the gate
// admits the caller, and keeps whatever it throws from crossing back into the host or
// the vendor. `refused` is the result when the gate is closed or the body threw; a throw
// is counted in SwallowedExceptions and kept as LastSwallowedException.
// Runs `body` and keeps whatever it throws as ThroughGate does: for work made on the way
// out of a road in (a destructor), where nothing may leave.
template <typename Body>
void KeepingThrows(diagnostics::Role role, Body body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    NoteSwallowedException(role, e.what());
  } catch (...) {
    NoteSwallowedException(role, nullptr);
  }
}

template <typename Result, typename Body>
Result ThroughGate(diagnostics::Role role, Result refused, Body body) noexcept {
  GateHold hold;
  if (!hold) return refused;
  const RoleScope scope(role);
  try {
    return body();
  } catch (const std::exception& e) {
    NoteSwallowedException(role, e.what());
    return refused;
  } catch (...) {
    NoteSwallowedException(role, nullptr);
    return refused;
  }
}

#endif  // ZIDIDIRERA_PLUGIN_CALLBACK_GATE_H_
