// Shared set-up of the plug-in fuzzers: the scripted vendor serving the simulated
// vendor's real code lists, a host that only counts, and a logged-in instance.
#ifndef ZIDIDIRERA_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define ZIDIDIRERA_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <atomic>
#include <cstring>
#include <string>

#include "simulator/tds_sim.h"
#include "tests/support/plugin_harness.h"

namespace fuzzsupport {

inline std::atomic<long> g_responses{0};

inline int CountingHost(const char*, CUIData* data) {
  if (data != nullptr) g_responses.fetch_add(1);
  return 0;
}

// Builds the instance once per process, logged in, with the simulator's code lists.
inline CZiDidiRera& Plugin() {
  static CZiDidiRera* plugin = [] {
    testsupport::FakeVendor& fake = testsupport::FakeVendor::Get();
    fake.Install();
    VendorInitRecord init{};
    std::strcpy(init.version, "2.0.7");
    TdsHandle simulator = TdsCreateInstance(&init);
    for (const char* market :
         {"USHA", "USHB", "USHD", "USHJ", "USHP", "USHT", "USZA", "USZB", "USZD", "USZJ", "USZP"}) {
      int32_t count = 0;
      const char* list = TdsGetCodelist(simulator, market, &count);
      fake.SetCodeList(market, list ? list : "");
    }
    PluginMessageProc proc = nullptr;
    create_plugin("fuzz", &CountingHost, &proc, nullptr);
    CUIData login = testsupport::LoginMessage();
    proc("fuzz", &login);
    return &CZiDidiRera::GetInstance();
  }();
  return *plugin;
}

}  // namespace fuzzsupport

#endif  // ZIDIDIRERA_TESTS_FUZZ_FUZZ_SUPPORT_H_
