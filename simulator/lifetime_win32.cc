// The vendor's own library: the one file of it that needs the Windows API.
#include <windows.h>

#include "simulator/lifetime.h"

namespace tdssim {

void ArrangeServiceShutdown(void (*)()) {
  HMODULE module = nullptr;
  // Failure leaves the module unpinned: FreeLibrary while the thread runs would then
  // crash, which nothing of ours does.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&ArrangeServiceShutdown), &module);
}

}  // namespace tdssim
