#include "queue/clock.h"

#include "platform/static_object.h"

namespace {

class SystemClock final : public Clock {
 public:
  uint64_t NowMs() override { return platform::MonotonicMs(); }
  platform::WaitResult WaitSemaphore(platform::SemaphoreHandle semaphore,
                                     uint32_t timeoutMs) override {
    return platform::WaitSemaphore(semaphore, timeoutMs);
  }
};

}  // namespace

Clock& Clock::System() {
  static platform::StaticObject<SystemClock> clock;
  return *clock;
}
