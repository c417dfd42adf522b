// A stand-in for the plug-in that answers "msg_hq_status" with a scripted status and
// nothing else: no login happens, no snapshot is answered. The tests of quote-host use
// it to see what quote-host says of each status. The status is built by the plug-in's
// own status builder, so quote-host reads here what the plug-in writes.
//
// The script is the first word of fake_status.txt beside this library, read at every
// message: silent (no status either), logged-in, refused, bad-settings, no-vendor,
// unloadable (a vendor library there that did not load), log-failed.
#include <fstream>
#include <string>

#include "diagnostics/status.h"
#include "platform/platform.h"
#include "zididirera/plugin_api.h"

namespace {

HostSendProc g_send = nullptr;
std::string g_name;

std::string Folder() {
  static const char anchor = 0;
  return platform::ModuleFolderOf(&anchor);
}

std::string Script() {
  std::ifstream file(Folder() + "fake_status.txt");
  std::string word;
  file >> word;
  return word;
}

diagnostics::PluginStatus LoggedIn() {
  diagnostics::PluginStatus s;
  s.vendorLoaded = true;
  s.vendorPath = Folder() + "libtds";
  s.loggedIn = true;
  s.loginOutcome = diagnostics::LoginOutcome::kLoggedIn;
  s.hasLoginStatus = true;
  s.lastLoginMs = 1200;
  s.lastConnectionMs = -1;
  s.lastPushMs = 250;
  s.lastCodeListsMs = 1100;
  s.codeLists = {{"USHA", 1520}, {"USZA", 980}, {"USHT", -1}};
  s.subscribedInstruments = 2;
  s.subscribedClients = 1;
  s.responsesStored = 2;
  s.pushes = 40;
  s.responsesSent = 38;
  s.log = {diagnostics::LogState::kWriting, Folder() + "zididirera.log", ""};
  return s;
}

bool ScriptedStatus(const std::string& script, diagnostics::PluginStatus& s) {
  s = LoggedIn();
  if (script == "logged-in") return true;
  if (script == "log-failed") {
    s.log = {diagnostics::LogState::kFailed, Folder() + "no-dir/zididirera.log",
             "No such file or directory"};
    return true;
  }
  s.loggedIn = false;
  s.lastPushMs = -1;
  s.lastCodeListsMs = -1;
  s.codeLists.clear();
  if (script == "refused") {
    s.loginOutcome = diagnostics::LoginOutcome::kRefused;
    s.loginStatus = -1;
    s.loginReason = "the vendor refused the login: status -1";
  } else if (script == "bad-settings") {
    s.loginOutcome = diagnostics::LoginOutcome::kStopped;
    s.hasLoginStatus = false;
    s.loginReason = "settings: line 6: endpoint2 is not dotted IPv4";
  } else if (script == "no-vendor") {
    s.vendorLoaded = false;
    s.vendorPath.clear();
    s.vendorLooked = {Folder() + "libtds", "libtds"};
    s.loginOutcome = diagnostics::LoginOutcome::kStopped;
    s.hasLoginStatus = false;
    s.loginReason = "no vendor library";
  } else if (script == "unloadable") {
    s.vendorLoaded = false;
    s.vendorPath.clear();
    s.vendorLooked = {Folder() + "libtds", "libtds"};
    s.vendorLoadError = Folder() + "libtds: wrong ELF class: ELFCLASS64 (hint: another one)";
    s.loginOutcome = diagnostics::LoginOutcome::kStopped;
    s.hasLoginStatus = false;
    s.loginReason = "no vendor library";
  } else {
    return false;
  }
  return true;
}

int MessageProc(const char* /*source*/, CUIData* message) {
  if (message == nullptr || g_send == nullptr) return 0;
  if (message->GetDataString("msg_type") != zididirera::kMsgStatus) return 0;
  diagnostics::PluginStatus status;
  if (!ScriptedStatus(Script(), status)) return 0;
  CUIData response;
  diagnostics::FillStatusResponse(status, *message, response);
  g_send(g_name.c_str(), &response);
  return 0;
}

}  // namespace

extern "C" ZIDIDIRERA_EXPORT const char* create_plugin(const char* name, HostSendProc hostSend,
                                                       PluginMessageProc* outProc, void*) {
  if (outProc != nullptr) *outProc = &MessageProc;
  if (name != nullptr) {
    g_name = name;
    g_send = hostSend;
  }
  return g_name.c_str();
}
