// The CPU time of each of this process's threads, to charge work to the threads that did
// it. Linux, and on Windows the time of a thread named by its id (no thread is listed
// there); elsewhere nothing is known.
#ifndef ZIDIDIRERA_BENCH_THREAD_CPU_H_
#define ZIDIDIRERA_BENCH_THREAD_CPU_H_

#include <cstdint>
#include <vector>

namespace bench {

// The calling thread's id (Linux: its TID; Windows: its thread id); 0 where unknown.
int64_t CurrentThreadId();

// The ids of the process's threads now; empty where unknown.
std::vector<int64_t> ProcessThreadIds();

// The CPU time the thread has used so far, in nanoseconds; -1 when unknown (also for a
// thread that has ended, and for id 0).
int64_t ThreadCpuNs(int64_t threadId);

}  // namespace bench

#endif  // ZIDIDIRERA_BENCH_THREAD_CPU_H_
