// The benchmarks' own vendor library (a libtds of bench/, built into bin/hostbench/): the
// seven vendor functions over a generated universe of instruments, and one push thread
// that pushes either as fast as it can or at a set rate, timing every push callback.
//
// The universe: N instruments (N even), the first half USHA codes from 600000 up, the
// second half USZA codes from 000001 up; instrument i is the i-th of that order. Every
// push record of instrument i carries in field "1" the instrument's update count, 1 for
// its first push; snapshots answer 0 there. Pushes go round robin over the universe in
// callbacks of at most 100 consecutive instruments, whether or not they are subscribed.
//
// The control functions below are the bench's; they are looked up by name in the same
// library that the plug-in loads. Safe for concurrent use, but BenchVendorSetup, which
// comes before anything else and only once.
#ifndef ZIDIDIRERA_BENCH_FLOOD_VENDOR_H_
#define ZIDIDIRERA_BENCH_FLOOD_VENDOR_H_

#include <cstdint>

extern "C" {

// A sink in place of the plug-in's push callback, for a host that takes the pushes itself.
typedef void (*BenchVendorSink)(const void* records, int32_t count);

struct BenchVendorCounters {
  int64_t records;        // pushed so far
  int64_t callbacks;      // push callbacks made so far
  int64_t maxCallbackNs;  // the longest callback since the last BenchVendorResetMax
  int64_t slowCallbacks;  // callbacks over 1 ms since the last BenchVendorResetMax
  int64_t threadId;       // the push thread's id (Linux TID, Windows thread id), once running
};

// Makes the universe of `instruments` and, when `timesPerInstrument` > 0, keeps the push
// time of each instrument's first `timesPerInstrument` updates. 0, or -1 when called twice.
typedef int (*BenchVendorSetupFn)(int32_t instruments, int32_t timesPerInstrument);
// Records per second the push thread makes: 0 pauses (after the callback under way),
// a negative rate pushes as fast as one thread can.
typedef void (*BenchVendorRateFn)(double recordsPerSecond);
// Where the pushes go: null for the plug-in's push callback.
typedef void (*BenchVendorSetSinkFn)(BenchVendorSink sink);
typedef void (*BenchVendorCountersFn)(BenchVendorCounters* counters);
typedef void (*BenchVendorResetMaxFn)(void);
// The steady-clock time (ns) just before the callback that pushed update `value` of
// `instrument`; -1 when it was not kept or not pushed yet.
typedef int64_t (*BenchVendorPushTimeFn)(int32_t instrument, int32_t value);
// Instrument i's push record as last pushed (277 bytes), valid as long as the library.
typedef const unsigned char* (*BenchVendorRecordFn)(int32_t instrument);
// The steady-clock time in ns of the library, the clock the push times are read on.
typedef int64_t (*BenchVendorNowFn)(void);
}

#endif  // ZIDIDIRERA_BENCH_FLOOD_VENDOR_H_
