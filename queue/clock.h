// Where a worker thread takes its time from: the time its deadlines are measured in, and
// the wait for work that times out on that time.
//
// The system clock reads the monotonic clock and waits on the semaphore itself. A test
// gives the thread a clock of its own instead, whose time it steps by hand, so that what
// is due when is decided by the test and not by the scheduler.
//
// A clock is shared by the threads it is given to and must outlive them; its operations
// are called from their workers and from whoever constructs them, and must be safe for
// concurrent use.
#ifndef ZIDIDIRERA_QUEUE_CLOCK_H_
#define ZIDIDIRERA_QUEUE_CLOCK_H_

#include <cstdint>

#include "platform/platform.h"

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since some fixed moment; never goes back.
  virtual uint64_t NowMs() = 0;
  // Takes one count of `semaphore`, waiting at most until `timeoutMs` have passed on
  // this clock: kSignalled, kTimedOut or kFailed as platform::WaitSemaphore.
  virtual platform::WaitResult WaitSemaphore(platform::SemaphoreHandle semaphore,
                                             uint32_t timeoutMs) = 0;

  // platform::MonotonicMs and platform::WaitSemaphore. Never destroyed, since workers may
  // still run while statics go.
  static Clock& System();
};

#endif  // ZIDIDIRERA_QUEUE_CLOCK_H_
