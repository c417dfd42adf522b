// The library's one export and the message procedure it hands to the host. Nothing
// thrown inside the plug-in crosses back into the host.
#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"

namespace {

// A failed message shows only as a response not sent.
int PluginMessageProcImpl(const char* source, CUIData* message) {
  if (message == nullptr) return 0;
  return ThroughGate(diagnostics::Role::kHost, 0, [&] {
    CZiDidiRera::GetInstance().OnHostMessage(source, *message);
    return 0;
  });
}

}  // namespace

extern "C" ZIDIDIRERA_EXPORT const char* create_plugin(const char* name, HostSendProc hostSend,
                                                       PluginMessageProc* outProc,
                                                       void* /*reserved*/) {
  static const char kNoName[] = "";
  if (outProc != nullptr) *outProc = &PluginMessageProcImpl;
  try {
    CZiDidiRera::GetInstance();  // builds it on the first call
  } catch (...) {
    return kNoName;
  }
  // Refused while the instance is being destroyed.
  return ThroughGate(diagnostics::Role::kHost, static_cast<const char*>(kNoName), [&] {
    CZiDidiRera& instance = CZiDidiRera::GetInstance();
    if (name != nullptr) instance.AttachHost(hostSend, name);
    return instance.GetPluginName();
  });
}
