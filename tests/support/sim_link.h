// The simulated vendor's control API (simulator/tds_sim.h), looked up at run time in the
// same libtds that the plug-in loaded, so that a test, the soak or a benchmark steers the
// vendor the plug-in talks to.
//
// Constant after Load; safe for concurrent use, as the functions are.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_SIM_LINK_H_
#define ZIDIDIRERA_TESTS_SUPPORT_SIM_LINK_H_

#include <string>

#include "platform/platform.h"
#include "simulator/tds_sim.h"

namespace testsupport {

struct SimLink {
  decltype(&TdsSimControl) control = nullptr;
  decltype(&TdsSimStats) stats = nullptr;
  decltype(&TdsSimLastPushed) lastPushed = nullptr;
  decltype(&TdsSimInstanceState) instanceState = nullptr;
  decltype(&TdsGetCodelist) codeList = nullptr;
  decltype(&TdsCreateInstance) createInstance = nullptr;

  bool Load(platform::ModuleHandle module) {
    control = Find<decltype(control)>(module, "TdsSimControl");
    stats = Find<decltype(stats)>(module, "TdsSimStats");
    lastPushed = Find<decltype(lastPushed)>(module, "TdsSimLastPushed");
    instanceState = Find<decltype(instanceState)>(module, "TdsSimInstanceState");
    codeList = Find<decltype(codeList)>(module, "TdsGetCodelist");
    createInstance = Find<decltype(createInstance)>(module, "TdsCreateInstance");
    return control && stats && lastPushed && instanceState && codeList && createInstance;
  }

  int Control(const std::string& command) const { return control(command.c_str()); }

  TdsSimCounters Counters() const {
    TdsSimCounters counters{};
    stats(&counters);
    return counters;
  }

  // The state of instance `handle`; logged_in stays 0 for an unknown one.
  TdsSimInstanceInfo State(TdsHandle handle) const {
    TdsSimInstanceInfo info{};
    instanceState(handle, &info);
    return info;
  }

 private:
  template <typename Fn>
  static Fn Find(platform::ModuleHandle module, const char* name) {
    return reinterpret_cast<Fn>(platform::FindSymbol(module, name));
  }
};

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_SIM_LINK_H_
