// The seven vendor functions as the tap exports them (their types are vendor_api.h's).
// Only the tap's own sources include this header.
#ifndef ZIDIDIRERA_TAP_TAP_EXPORTS_H_
#define ZIDIDIRERA_TAP_TAP_EXPORTS_H_

#include <cstdint>

#include "vendor/vendor_api.h"

#if defined(_WIN32)
#define TDS_TAP_API __declspec(dllexport)
#else
#define TDS_TAP_API __attribute__((visibility("default")))
#endif

extern "C" {

TDS_TAP_API TdsHandle TDS_CALL TdsCreateInstance(const VendorInitRecord* init);
TDS_TAP_API int TDS_CALL TdsRegisterAddr(TdsHandle instance, const char* group, const char* host,
                                         int32_t port);
TDS_TAP_API void* TDS_CALL TdsLogin(TdsHandle instance, const char* account, const char* password);
TDS_TAP_API const char* TDS_CALL TdsGetCodelist(TdsHandle instance, const char* market,
                                                int32_t* count);
TDS_TAP_API int TDS_CALL TdsSubScribe(TdsHandle instance, int32_t mode1, int32_t mode2,
                                      const char* market, const char* codes);
TDS_TAP_API void* TDS_CALL TdsGetTickStock(TdsHandle instance, const char* market,
                                           const char* codes, int32_t* count);
TDS_TAP_API int TDS_CALL TdsFreeMem(void* memory);

}  // extern "C"

#endif  // ZIDIDIRERA_TAP_TAP_EXPORTS_H_
