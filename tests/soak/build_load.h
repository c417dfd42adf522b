// The load the soak puts on the plug-in, fitted to the build it runs in. An unoptimised
// build and a sanitizer slow every thread, the plug-in's among them; at the rate an
// optimised build keeps up with, the response thread's queue would back up for seconds
// in the bursts, and the timing checks ("late", the last quotes within the settle time,
// memory between the quiet points) would measure the build rather than the plug-in. So
// such a build runs the vendor at a fraction of the rate, picked so that the plug-in
// keeps up with the bursts (lag_max_ms, the time from a vendor update to the host, stays
// below a second); bursts stay ten times the divided rate, and the drops, the refused
// logins, the host's requests and every check and its limit are the same in every build.
//
// Constants only.
#ifndef ZIDIDIRERA_TESTS_SOAK_BUILD_LOAD_H_
#define ZIDIDIRERA_TESTS_SOAK_BUILD_LOAD_H_

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDR_SOAK_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define ZDR_SOAK_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZDR_SOAK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZDR_SOAK_TSAN 1
#endif
#if defined(ZDR_SOAK_ASAN) || defined(ZDR_SOAK_TSAN)
#define ZDR_SOAK_SANITIZER 1
#endif

namespace soak {

constexpr int kNativeRate = 4000;  // vendor updates per second, optimised and unsanitized
constexpr int kBurstFactor = 10;
constexpr int64_t kFlushMs = 300;
// A pushed quote may reach a client this long after the flush interval that follows its
// unsubscription, in every build: at the rates below late_max_ms stays under ~350 ms,
// also on two cores shared with a busy loop.
constexpr int64_t kLateMarginMs = 700;

// Measured in 60 s runs on 15 cores, on 2 cores, and on 2 cores shared with a busy loop
// (late_max_ms, lag_max_ms). Optimised: ~470 and ~580 at the full rate. Unoptimised,
// natively and under Wine: at the full rate ~1600 and ~1900 on 2 cores (quotes late), at
// 1/2 ~700 and ~800, at 1/4 ~30 and ~330. Unoptimised with ASan: at 1/8 ~300 and ~500 on
// 2 free cores but ~2000 and ~1500 on shared ones; at 1/16 ~350 and ~700 at worst.
// Unoptimised with TSan: at 1/16 ~1100 on 2 cores; at 1/32 up to ~870 on a shared pair;
// at 1/64 ~260 (no backlog left), with 8-11 reconnects a minute instead of 15-18.
#if defined(__OPTIMIZE__)
constexpr int kOptimiseDivisor = 1;
#define ZDR_SOAK_O0 ""
#else
constexpr int kOptimiseDivisor = 4;
#define ZDR_SOAK_O0 "-O0"
#endif
#if defined(ZDR_SOAK_TSAN)
constexpr int kSanitizerDivisor = 16;
constexpr const char* kBuild = "tsan" ZDR_SOAK_O0;
#elif defined(ZDR_SOAK_ASAN)
constexpr int kSanitizerDivisor = 4;
constexpr const char* kBuild = "asan" ZDR_SOAK_O0;
#else
constexpr int kSanitizerDivisor = 1;
constexpr const char* kBuild = "native" ZDR_SOAK_O0;
#endif
#undef ZDR_SOAK_O0

constexpr int kRateDivisor = kOptimiseDivisor * kSanitizerDivisor;

}  // namespace soak

#endif  // ZIDIDIRERA_TESTS_SOAK_BUILD_LOAD_H_
