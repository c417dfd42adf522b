// The smallest host of the ZiDidiRera plug-in: loads it, attaches a callback, logs in,
// asks one snapshot and prints the answer as JSON.
//
//   sample_host PLUGIN_PATH [CODES]
//
// The plug-in reads the vendor account from zididirera.ini beside its library.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "norvale/norvale_base.h"   // CUIData, from the norvale_base library
#include "zididirera/plugin_api.h"  // CreatePluginProc, PluginMessageProc

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

int g_answers = 0;

// Loads the plug-in by its absolute path, so that the loader takes that very file and
// searches no folder for another of its name, and finds its one export.
CreatePluginProc LoadPlugin(const char* path) {
#if defined(_WIN32)
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  HMODULE module = length > 0 && length < MAX_PATH ? LoadLibraryA(full) : nullptr;
  if (module == nullptr) return nullptr;
  return reinterpret_cast<CreatePluginProc>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "create_plugin")));
#else
  char* full = realpath(path, nullptr);
  void* module = full != nullptr ? dlopen(full, RTLD_NOW) : nullptr;
  std::free(full);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<CreatePluginProc>(dlsym(module, "create_plugin"));
#endif
}

// Called by the plug-in for every response: on the host's thread for snapshots (before
// the request returns), on the plug-in's response thread for pushed quotes, one call at
// a time. `data` is destroyed when this returns: copy what you keep. Nothing thrown may
// leave it: on Windows an exception cannot pass from here into the plug-in and ends the
// whole process.
int OnResponse(const char* pluginName, CUIData* data) {
  try {
    std::printf("%s: %s\n", pluginName, data->ToJson().c_str());
    ++g_answers;
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sample_host PLUGIN_PATH [CODES]\n");
    return 2;
  }
  const CreatePluginProc createPlugin = LoadPlugin(argv[1]);
  if (createPlugin == nullptr) {
    std::fprintf(stderr, "sample_host: no plug-in at %s\n", argv[1]);
    return 1;
  }
  PluginMessageProc send = nullptr;
  createPlugin("sample_host", OnResponse, &send, nullptr);

  CUIData login;
  login.SetData("msg_type", zididirera::kMsgLogin);
  login.SetData("passport", "sample");  // any non-empty values: the vendor account
  login.SetData("username", "sample");  // comes from zididirera.ini
  send("sample_host", &login);

  CUIData params;  // the codes: code:market number, separated by ","
  params.SetData("codeID", argc > 2 ? argv[2] : "600000:17");
  CUIData request;
  request.SetData("msg_type", zididirera::kMsgDatafeed);
  request.SetData("REQTYPE", zididirera::kReqTickSnapshot);  // or kReqSubscribe, kReqUnsubscribe
  request.SetData("Params", params);
  request.SetData("From", "sample-client");  // comes back as "To"
  request.SetData("id", "1");                // comes back as "UUID"
  send("sample_host", &request);             // the answers arrive before this returns

  // No callback any more: the plug-in makes no call into this program from now on.
  createPlugin("sample_host", nullptr, nullptr, nullptr);
  return g_answers > 0 ? 0 : 1;
}
