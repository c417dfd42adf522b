// The exported functions of libtds. Each catches everything at the boundary: nothing
// thrown may leave the library.
#include <new>

#include "simulator/engine.h"
#include "simulator/tds_sim.h"
#include "vendor/vendor_exports.h"

using tds::Guarded;
using tdssim::CSimEngine;

extern "C" {

// Result is named explicitly because a plain 0 would make it int and could narrow the handle.
TdsHandle TDS_CALL TdsCreateInstance(const VendorInitRecord* init) {
  return Guarded<TdsHandle>(0, [&] { return CSimEngine::Get().CreateInstance(init); });
}

int TDS_CALL TdsRegisterAddr(TdsHandle instance, const char* group, const char* host,
                             int32_t port) {
  return Guarded(-1, [&] { return CSimEngine::Get().RegisterAddr(instance, group, host, port); });
}

// Named explicitly again: nullptr alone would deduce its own type, not a pointer the result can
// convert to.
void* TDS_CALL TdsLogin(TdsHandle instance, const char* account, const char* password) {
  return Guarded<void*>(nullptr,
                        [&] { return CSimEngine::Get().Login(instance, account, password); });
}

const char* TDS_CALL TdsGetCodelist(TdsHandle instance, const char* market, int32_t* count) {
  return Guarded<const char*>(
      nullptr, [&] { return CSimEngine::Get().GetCodelist(instance, market, count); });
}

int TDS_CALL TdsSubScribe(TdsHandle instance, int32_t mode1, int32_t mode2, const char* market,
                          const char* codes) {
  return Guarded(
      -1, [&] { return CSimEngine::Get().SubScribe(instance, mode1, mode2, market, codes); });
}

// After an exception only the return value reports the failure, so callers must test for null
// before they rely on the count.
void* TDS_CALL TdsGetTickStock(TdsHandle instance, const char* market, const char* codes,
                               int32_t* count) {
  return Guarded<void*>(
      nullptr, [&] { return CSimEngine::Get().GetTickStock(instance, market, codes, count); });
}

int TDS_CALL TdsFreeMem(void* memory) {
  return Guarded(-1, [&] { return CSimEngine::Get().FreeMem(memory); });
}

// Here -1 must be the failure value, since 0 and above are valid answers: "drop" returns the
// number dropped.
int TDS_CALL TdsSimControl(const char* command) {
  return Guarded(-1, [&] { return CSimEngine::Get().Control(command); });
}

int TDS_CALL TdsSimStats(TdsSimCounters* counters) {
  return Guarded(-1, [&] { return CSimEngine::Get().Stats(counters); });
}

// This and the two functions below answer 1 for found, so failure is 0; a -1 would count as true
// in a plain test.
int TDS_CALL TdsSimLastPushed(const char* market, const char* code, void* record) {
  return Guarded(0, [&] { return CSimEngine::Get().LastPushed(market, code, record); });
}

int TDS_CALL TdsSimInstanceState(TdsHandle instance, TdsSimInstanceInfo* info) {
  return Guarded(0, [&] { return CSimEngine::Get().InstanceState(instance, info); });
}

int TDS_CALL TdsSimEndpoint(TdsHandle instance, int32_t index, TdsSimEndpointInfo* endpoint) {
  return Guarded(0, [&] { return CSimEngine::Get().Endpoint(instance, index, endpoint); });
}

}  // extern "C"
