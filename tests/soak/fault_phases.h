// The soak's faults beyond drops, refusals and bursts, and the phases in which it turns
// them on: a vendor whose logins, subscriptions or snapshots are slow, a vendor that calls
// the connection callback from inside TdsLogin and TdsSubScribe or from another thread
// while a login result is released, a vendor that pushes from a second thread, and a host
// whose callback is slow now and then. Each can be left out (--faults), so that the rest
// of the soak can be run without it.
//
// Pure functions and constants, and CSlowWindow, safe on any thread.
#ifndef ZIDIDIRERA_TESTS_SOAK_FAULT_PHASES_H_
#define ZIDIDIRERA_TESTS_SOAK_FAULT_PHASES_H_

#include <atomic>
#include <cstdint>
#include <random>
#include <string>

namespace soak {

enum Fault : unsigned {
  kSlowLogin = 1u << 0,        // "slow-login"
  kInsideCallbacks = 1u << 1,  // "inside-callbacks"
  kSecondPusher = 1u << 2,     // "second-pusher"
  kSlowHost = 1u << 3,         // "slow-host"
  kSlowSubscribe = 1u << 4,    // "slow-subscribe"
  kSlowSnapshot = 1u << 5,     // "slow-snapshot"
  kFreeCallbacks = 1u << 6,    // "free-callbacks"
};
constexpr unsigned kAllFaults = kSlowLogin | kInsideCallbacks | kSecondPusher | kSlowHost |
                                kSlowSubscribe | kSlowSnapshot | kFreeCallbacks;
// The faults that make a vendor call slow.
constexpr unsigned kSlowCallFaults = kSlowLogin | kSlowSubscribe | kSlowSnapshot;

// A slow login takes this long, picked per phase.
constexpr int64_t kLoginDelayMinMs = 500;
constexpr int64_t kLoginDelayMaxMs = 2000;
// A slow TdsSubScribe or TdsGetTickStock takes this long, picked per phase. The plug-in
// makes one per market of a request, and a resubscription one per market subscribed, so
// a host request may wait for kSlowCallsPerRequest of them.
constexpr int64_t kCallDelayMinMs = 200;
constexpr int64_t kCallDelayMaxMs = 500;
constexpr int64_t kSlowCallsPerRequest = 11 + 6;
// A slow host callback takes this long; at most one starts in kSlowCallbackEveryMs, so a
// slow host spends at most a quarter of its time in them and flushes stay short.
constexpr int64_t kSlowCallbackMinMs = 20;
constexpr int64_t kSlowCallbackMaxMs = 50;
constexpr int64_t kSlowCallbackEveryMs = 200;

// "all", "none", or names joined by ","; false for anything else.
bool ParseFaults(const std::string& text, unsigned* faults);
// "all", "none", or the names joined by ",".
std::string FaultNames(unsigned faults);

// What one fault cycle turns on, from its start to its end.
struct Phase {
  int64_t loginDelayMs = 0;     // 0: logins answer at once
  int64_t insideCallEvery = 0;  // TdsSubScribe calls back from inside every Nth call
                                // (TdsLogin every call); 0: neither does
  int64_t secondRate = 0;       // updates per second of the second push thread
  bool slowHost = false;
  int64_t subscribeDelayMs = 0;   // 0: subscriptions answer at once
  int64_t snapshotDelayMs = 0;    // 0: snapshots answer at once
  int64_t freeCallbackEvery = 0;  // every Nth release of a login result calls back
                                  // from another thread; 0: none does
  bool SlowCalls() const { return loginDelayMs > 0 || subscribeDelayMs > 0 || snapshotDelayMs > 0; }
};

// The phase of fault cycle `cycle` (from 0): the slow calls (logins, subscriptions,
// snapshots) and the callbacks from inside calls take turns with cycles without any, so
// each comes every few cycles, never two together (a connection callback inside the
// host's own call makes its login part of the call; with slow logins too, the call would
// legitimately take a whole login more, the very wait that host_wait_max_ms is there to
// catch); the second push thread runs every second cycle at `rate`, the service thread's,
// the slow host two cycles of three, and the callbacks while a login result is released
// every third cycle.
Phase PlanPhase(unsigned faults, int64_t cycle, int rate, std::mt19937_64& random);

// The longest a sound plug-in may keep a host request (snapshot, subscription,
// unsubscription) from call to return, with `faults` on. It may wait for its own answer's
// host callback and one host call in progress on the response thread (each up to
// kSlowCallbackMaxMs with the slow host), and for one vendor call, which is a whole login
// when a snapshot finds the plug-in logged out and logs in first (up to kLoginDelayMaxMs
// with slow logins); never for another thread's login or a whole flush. The rest of the
// request (intake, a snapshot of at most four codes, the lock the push path holds across
// one push callback) takes milliseconds; kHostWaitMarginMs covers it, and a scheduler
// that runs the thread late, on two loaded cores, under Wine or a sanitizer.
constexpr int64_t kHostWaitMarginMs = 1000;
int64_t HostWaitLimitMs(unsigned faults);
// What a host request may wait beyond HostWaitLimitMs while slow subscriptions or
// snapshots are on (CSlowWindow): every vendor call of the request and of a
// resubscription under way.
constexpr int64_t kSlowCallAllowanceMs = kSlowCallsPerRequest * kCallDelayMaxMs;

// The longest push callback and the longest status answer a sound plug-in gives: neither
// waits for a vendor call, a host callback or a flush, so what they take is the
// scheduler's, on two loaded cores, under Wine or a sanitizer. Until the push path and the
// status wait for no vendor call made on another thread, a slow call holds both up: in the
// windows of slow calls the two are only reported unless the run is strict
// (--strict-slow-calls).
constexpr int64_t kPushLimitMs = 500;
constexpr int64_t kStatusLimitMs = 1000;

// When vendor calls may be slow: from the start of a phase with slow calls until
// kSlowCallGraceMs after its end (a call begun in it ends within its own delay, the
// longest a login's, and what waits for it then). A measure taken over [startMs, endMs] counts in
// the window when the two meet. Safe for concurrent use.
class CSlowWindow {
 public:
  static constexpr uint64_t kSlowCallGraceMs = kLoginDelayMaxMs + 1000;

  void Open(uint64_t nowMs) {
    if (nowMs >= m_untilMs.load()) m_openedMs.store(nowMs);
    m_untilMs.store(UINT64_MAX);
  }
  void Close(uint64_t nowMs) {
    if (m_untilMs.load() == UINT64_MAX) m_untilMs.store(nowMs + kSlowCallGraceMs);
  }
  bool Meets(uint64_t startMs, uint64_t endMs) const {
    return endMs >= m_openedMs.load() && startMs < m_untilMs.load();
  }

 private:
  std::atomic<uint64_t> m_openedMs{UINT64_MAX};
  std::atomic<uint64_t> m_untilMs{0};
};

}  // namespace soak

#endif  // ZIDIDIRERA_TESTS_SOAK_FAULT_PHASES_H_
