// The smallest host of the ZiDidiRera plug-in: load it, attach a callback, log in, ask
// one snapshot and print the answer as JSON.
//
//   sample_host [PLUGIN_PATH] [CODES]
//
// The vendor account is read by the plug-in from zididirera.ini beside the library.
#include <cstdio>
#include <exception>
#include <string>

#include "norvale/norvale_base.h"
#include "platform/platform.h"  // OpenModule: LoadLibraryA or dlopen; FindSymbol
#include "zididirera/plugin_api.h"

namespace {

#if defined(_WIN32)
constexpr const char* kPluginFileName = "zididirera.dll";
#else
constexpr const char* kPluginFileName = "libzididirera.so";
#endif

int g_answers = 0;

// Called by the plug-in for every response, on the host's thread for snapshots and on
// the plug-in's thread for pushed quotes. `data` is destroyed when this returns, so
// copy what you keep; and let nothing thrown escape back into the plug-in.
int OnResponse(const char* pluginName, CUIData* data) {
  try {
    std::printf("%s: %s\n", pluginName, data->ToJson().c_str());
    ++g_answers;
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const char anchor = 0;  // an address inside this program, to find its folder
  // A path given is made absolute, so that the loader takes that very file.
  const std::string path = argc > 1 ? platform::UserModulePath(argv[1])
                                    : platform::ModuleFolderOf(&anchor) + kPluginFileName;
  const std::string codes = argc > 2 ? argv[2] : "600000:17";

  platform::ModuleHandle module = platform::OpenModule(path.c_str());
  const auto create_plugin = reinterpret_cast<CreatePluginProc>(
      module != nullptr ? platform::FindSymbol(module, "create_plugin") : nullptr);
  if (create_plugin == nullptr) {
    std::fprintf(stderr, "sample_host: no plug-in at %s\n", path.c_str());
    return 1;
  }
  PluginMessageProc send = nullptr;
  create_plugin("sample_host", OnResponse, &send, nullptr);

  CUIData login;
  login.SetData("msg_type", "msg_hq_login");
  login.SetData("passport", "sample");  // any non-empty values
  login.SetData("username", "sample");
  send("sample_host", &login);

  CUIData params;
  params.SetData("codeID", codes);  // code:market number, separated by ","
  CUIData request;
  request.SetData("msg_type", "msg_hq_send_datafeed");
  request.SetData("REQTYPE", 1066);  // snapshot; 1607 subscribes, 1703 unsubscribes
  request.SetData("Params", params);
  request.SetData("From", "sample-client");  // comes back as "To"
  request.SetData("id", "1");                // comes back as "UUID"
  send("sample_host", &request);             // the answer arrives before this returns

  // No callback any more: the plug-in makes no call into this program from now on.
  create_plugin("sample_host", nullptr, nullptr, nullptr);
  return g_answers > 0 ? 0 : 1;
}
