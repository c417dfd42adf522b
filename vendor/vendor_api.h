// The quote vendor's client library (libtds): its seven functions, the callbacks the
// plug-in hands it, and the three records that cross between the two.
//
// Shared by the plug-in, which loads the library at run time, and by the simulated
// vendor in simulator/, which implements it. Records 577 and 277 bytes long are read
// and written at fixed byte offsets (tds_records.h), never through a struct layout.
#ifndef ZIDIDIRERA_VENDOR_VENDOR_API_H_
#define ZIDIDIRERA_VENDOR_VENDOR_API_H_

#include <cstddef>
#include <cstdint>

// Calling convention of every vendor function and callback.
#if defined(_WIN32)
#define TDS_CALL __cdecl
#else
#define TDS_CALL
#endif

extern "C" {

// The instance handle; 0 means none.
typedef int32_t TdsHandle;

// Callbacks. Slots other than the push slot take no arguments the plug-in reads.
typedef int(TDS_CALL* TdsCallback)(void);
// A slot holds one callback address; the caller casts it back to TdsCallback or
// TdsPushCallback before calling.
typedef void(TDS_CALL* TdsCallbackSlot)(void);
// Push: (not read, first PushQuoteRecord, record count, not read). The records are the
// library's and valid only during the call.
typedef int(TDS_CALL* TdsPushCallback)(int32_t, const void* records, int32_t count, intptr_t);

// Handed to TdsCreateInstance and valid only during that call; the library copies what
// it keeps. Exactly 160 bytes on the 32-bit product; the eight slots are pointer-sized,
// so 192 bytes on a 64-bit build.
struct VendorInitRecord {
  char version[20];  // "2.0.7", NUL-padded
  char text[100];    // all zero
  int32_t value1;    // 3
  int32_t value2;    // 5000
  TdsCallbackSlot slots[8];
};

enum : int {
  kTdsConnectionSlot = 2,
  kTdsUnusedSlot = 4,
  kTdsPushSlot = 7,
};

static_assert(offsetof(VendorInitRecord, value1) == 120, "VendorInitRecord layout");
static_assert(offsetof(VendorInitRecord, slots) == 128, "VendorInitRecord layout");
static_assert(sizeof(VendorInitRecord) == 128 + 8 * sizeof(void*), "VendorInitRecord size");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(VendorInitRecord) == 160, "VendorInitRecord is 160 bytes on Win32");
#endif

// The login result record; the plug-in reads its first field only, the rest is the
// vendor's.
struct TdsLoginResult {
  int32_t status;  // 0 or more: logged in
};

// The seven functions, looked up by these names.
typedef TdsHandle(TDS_CALL* TdsCreateInstanceFn)(const VendorInitRecord* init);
typedef int(TDS_CALL* TdsRegisterAddrFn)(TdsHandle instance, const char* group, const char* host,
                                         int32_t port);
typedef void*(TDS_CALL* TdsLoginFn)(TdsHandle instance, const char* account, const char* password);
typedef const char*(TDS_CALL* TdsGetCodelistFn)(TdsHandle instance, const char* market,
                                                int32_t* count);
typedef int(TDS_CALL* TdsSubScribeFn)(TdsHandle instance, int32_t mode1, int32_t mode2,
                                      const char* market, const char* codes);
typedef void*(TDS_CALL* TdsGetTickStockFn)(TdsHandle instance, const char* market,
                                           const char* codes, int32_t* count);
typedef int(TDS_CALL* TdsFreeMemFn)(void* memory);

}  // extern "C"

namespace tds {
inline constexpr const char* kCreateInstance = "TdsCreateInstance";
inline constexpr const char* kRegisterAddr = "TdsRegisterAddr";
inline constexpr const char* kLogin = "TdsLogin";
inline constexpr const char* kGetCodelist = "TdsGetCodelist";
inline constexpr const char* kSubScribe = "TdsSubScribe";
inline constexpr const char* kGetTickStock = "TdsGetTickStock";
inline constexpr const char* kFreeMem = "TdsFreeMem";

// Modes of TdsSubScribe.
inline constexpr int32_t kModeSubscribe1 = 6, kModeSubscribe2 = 3;      // (6, 3)
inline constexpr int32_t kModeUnsubscribe1 = 6, kModeUnsubscribe2 = 4;  // (6, 4)
inline constexpr int32_t kModeResubscribe1 = 2, kModeResubscribe2 = 3;  // (2, 3)

inline constexpr int32_t kVendorPort = 8603;

#if defined(_WIN32)
inline constexpr const char* kLibraryName = "libtds.dll";
#else
inline constexpr const char* kLibraryName = "libtds.so";
#endif
}  // namespace tds

#endif  // ZIDIDIRERA_VENDOR_VENDOR_API_H_
