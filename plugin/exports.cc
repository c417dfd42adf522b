// The library's one export and the message procedure it hands to the host. Nothing
// thrown inside the plug-in crosses back into the host.
#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"

namespace {

int PluginMessageProcImpl(const char* source, CUIData* message) {
  if (message == nullptr) return 0;
  GateHold hold;  // open from the end of the instance's construction to its destruction
  if (!hold) return 0;
  try {
    CZiDidiRera::GetInstance().OnHostMessage(source, *message);
  } catch (...) {
    // A failed message shows only as a response not sent.
  }
  return 0;
}

}  // namespace

extern "C" ZIDIDIRERA_EXPORT const char* create_plugin(const char* name, HostSendProc hostSend,
                                                       PluginMessageProc* outProc,
                                                       void* /*reserved*/) {
  static const char kNoName[] = "";
  if (outProc != nullptr) *outProc = &PluginMessageProcImpl;
  try {
    CZiDidiRera& instance = CZiDidiRera::GetInstance();
    GateHold hold;
    if (!hold) return kNoName;  // the instance is being destroyed
    if (name != nullptr) instance.AttachHost(hostSend, name);
    return instance.GetPluginName();
  } catch (...) {
    return kNoName;
  }
}
