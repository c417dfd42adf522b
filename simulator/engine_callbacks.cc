// The bookkeeping of CSimEngine's callbacks: which thread is inside one, and the
// connection callbacks that TdsLogin and TdsSubScribe make on their caller's thread.
#include "simulator/engine.h"

namespace tdssim {
namespace {

// Callbacks of the library running on this thread, nested ones included, and those of
// them made from inside a vendor function.
thread_local int t_callbackDepth = 0;
thread_local int t_insideDepth = 0;

class CCallbackScope {
 public:
  explicit CCallbackScope(bool inside) : m_inside(inside) {
    ++t_callbackDepth;
    if (m_inside) ++t_insideDepth;
  }
  ~CCallbackScope() {
    --t_callbackDepth;
    if (m_inside) --t_insideDepth;
  }
  CCallbackScope(const CCallbackScope&) = delete;
  CCallbackScope& operator=(const CCallbackScope&) = delete;

 private:
  const bool m_inside;
};

}  // namespace

bool CSimEngine::InCallback() { return t_callbackDepth > 0; }

// A call made from inside a callback that a vendor function made never calls back
// itself: a client that logs in again from the connection callback would otherwise
// recurse without end when every login calls back. So at most one such callback is on a
// thread's stack. Calls from the push threads' callbacks may call back: a vendor that
// calls back inside the login its own reconnect callback asked for.
TdsCallback CSimEngine::DueInside(const Instance* instance, InsideCallbacks& inside) {
  if (inside.every <= 0 || instance == nullptr || t_insideDepth > 0 || m_stopping) {
    return nullptr;
  }
  if (++inside.calls % inside.every != 0 || instance->connection == nullptr) return nullptr;
  ++m_busy;
  ++m_counters.connection_callbacks;
  ++m_counters.inside_callbacks;
  return instance->connection;
}

void CSimEngine::CallInside(TdsCallback callback) {
  if (callback == nullptr) return;
  {
    CCallbackScope scope(true);
    try {
      callback();
    } catch (...) {
      // What the callback throws stays with the caller's call, which answers as usual.
    }
  }
  EndCallback();
}

void CSimEngine::EndCallback() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (--m_busy == 0) m_quiet.notify_all();
}

// A round on the service or second push thread: counted as one running callback from
// before its first callback until after its last.
void CSimEngine::DeliverRound(const Work& work, std::unique_lock<std::mutex>& lock) {
  ++m_busy;
  lock.unlock();
  {
    CCallbackScope scope(false);
    Deliver(work);
  }
  lock.lock();
  if (--m_busy == 0) m_quiet.notify_all();
}

}  // namespace tdssim
