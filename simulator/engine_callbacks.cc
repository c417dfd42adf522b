// The bookkeeping of CSimEngine's callbacks: which thread is inside one, the connection
// callbacks that TdsLogin and TdsSubScribe make on their caller's thread, and those that
// TdsFreeMem makes on another thread while it releases a login result.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// Counted as the inside callbacks are: every Nth release of a login result, not from
// inside a callback made inside a call, so that a client that logs in again from the
// callback and releases that result gets no callback inside that.
TdsCallback CSimEngine::DueOnFree(void* memory) {
  const auto result = m_loginResults.find(memory);
  if (result == m_loginResults.end()) return nullptr;
  const Instance* instance = Find(result->second);
  m_loginResults.erase(result);
  if (m_freeCallbacks.every <= 0 || instance == nullptr || t_insideDepth > 0 || m_stopping) {
    return nullptr;
  }
  if (++m_freeCallbacks.calls % m_freeCallbacks.every != 0 || instance->connection == nullptr) {
    return nullptr;
  }
  ++m_busy;
  ++m_counters.connection_callbacks;
  ++m_counters.free_callbacks;
  return instance->connection;
}

// The callback starts on a thread of its own; the result is released once it runs, and
// the release waits for it to return, up to kReportWaitMs: a client whose callback waits
// for the releasing thread gets its release back, and the callback runs on.
bool CSimEngine::FreeWithReport(void* memory, TdsCallback report) {
  constexpr auto kReportWaitMs = std::chrono::milliseconds(2000);
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, done = false;
  };
  const auto progress = std::make_shared<Progress>();
  const auto note = [progress](bool Progress::*flag) {
    std::lock_guard<std::mutex> lock(progress->mutex);
    progress.get()->*flag = true;
    progress->changed.notify_all();
  };
  std::thread thread;
  try {
    thread = std::thread([this, report, note] {
      note(&Progress::started);
      CallInside(report);
      note(&Progress::done);
    });
  } catch (const std::system_error&) {
    EndCallback();  // no thread to make it on: the release alone
    return m_heap.Release(memory);
  }
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(progress->mutex);
    progress->changed.wait(lock, [&] { return progress->started; });
  }
  const bool released = m_heap.Release(memory);
  {
    std::unique_lock<std::mutex> lock(progress->mutex);
    done = progress->changed.wait_for(lock, kReportWaitMs, [&] { return progress->done; });
  }
  if (done) {
    thread.join();
  } else {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reporters.push_back(std::move(thread));
  }
  return released;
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
