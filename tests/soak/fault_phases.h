// The soak's faults beyond drops, refusals and bursts, and the phases in which it turns
// them on: a vendor whose logins are slow, a vendor that calls the connection callback
// from inside TdsLogin and TdsSubScribe, a vendor that pushes from a second thread, and a
// host whose callback is slow now and then. Each can be left out (--faults), so that the
// rest of the soak can be run without it.
//
// Pure functions and constants; safe on any thread.
#ifndef ZIDIDIRERA_TESTS_SOAK_FAULT_PHASES_H_
#define ZIDIDIRERA_TESTS_SOAK_FAULT_PHASES_H_

#include <cstdint>
#include <random>
#include <string>

namespace soak {

enum Fault : unsigned {
  kSlowLogin = 1u << 0,        // "slow-login"
  kInsideCallbacks = 1u << 1,  // "inside-callbacks"
  kSecondPusher = 1u << 2,     // "second-pusher"
  kSlowHost = 1u << 3,         // "slow-host"
};
constexpr unsigned kAllFaults = kSlowLogin | kInsideCallbacks | kSecondPusher | kSlowHost;

// A slow login takes this long, picked per phase.
constexpr int64_t kLoginDelayMinMs = 500;
constexpr int64_t kLoginDelayMaxMs = 2000;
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
};

// The phase of fault cycle `cycle` (from 0): the two connection faults take turns with
// cycles without either, so each comes every second or third cycle, never together (a
// connection callback inside the host's own call makes its login part of the call; with
// slow logins too, the call would legitimately take a whole login more, the very wait
// that host_wait_max_ms is there to catch); the second push thread runs every second
// cycle at `rate`, the service thread's, and the slow host two cycles of three.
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

}  // namespace soak

#endif  // ZIDIDIRERA_TESTS_SOAK_FAULT_PHASES_H_
