// For a library that exports the vendor's seven functions itself (the simulated vendor,
// the recording tap), included after the header that declares its exports: checks that
// each has the type the plug-in calls it by, and runs a function's body so that nothing
// thrown leaves the library.
#ifndef ZIDIDIRERA_VENDOR_VENDOR_EXPORTS_H_
#define ZIDIDIRERA_VENDOR_VENDOR_EXPORTS_H_

#include <type_traits>

#include "vendor/vendor_api.h"

static_assert(std::is_same<decltype(&TdsCreateInstance), TdsCreateInstanceFn>::value, "");
static_assert(std::is_same<decltype(&TdsRegisterAddr), TdsRegisterAddrFn>::value, "");
static_assert(std::is_same<decltype(&TdsLogin), TdsLoginFn>::value, "");
static_assert(std::is_same<decltype(&TdsGetCodelist), TdsGetCodelistFn>::value, "");
static_assert(std::is_same<decltype(&TdsSubScribe), TdsSubScribeFn>::value, "");
static_assert(std::is_same<decltype(&TdsGetTickStock), TdsGetTickStockFn>::value, "");
static_assert(std::is_same<decltype(&TdsFreeMem), TdsFreeMemFn>::value, "");

namespace tds {

// `call()`, or `failure` when it throws.
template <typename Result, typename Call>
Result Guarded(Result failure, Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return failure;
  }
}

}  // namespace tds

#endif  // ZIDIDIRERA_VENDOR_VENDOR_EXPORTS_H_
