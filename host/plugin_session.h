// CPluginSession: the host's side of the loaded plug-in. It loads the library by path,
// attaches the host's callback through create_plugin, and sends the host's messages:
// the login and the data requests. Every response the plug-in sends goes into the
// inbox given to Attach.
//
// Only the host's main thread calls it. One session per process: the plug-in itself
// is one object per process, and its callback carries no context of its own.
#ifndef ZIDIDIRERA_HOST_PLUGIN_SESSION_H_
#define ZIDIDIRERA_HOST_PLUGIN_SESSION_H_

#include <string>

#include "host/inbox.h"
#include "platform/platform.h"
#include "zididirera/plugin_api.h"

namespace host {

// The plug-in's file name on this platform.
#if defined(_WIN32)
inline constexpr const char* kPluginFileName = "zididirera.dll";
#else
inline constexpr const char* kPluginFileName = "libzididirera.so";
#endif

// Request types of "msg_hq_send_datafeed".
inline constexpr int kReqSnapshot = zididirera::kReqTickSnapshot;
inline constexpr int kReqSubscribe = zididirera::kReqSubscribe;
inline constexpr int kReqUnsubscribe = zididirera::kReqUnsubscribe;

class CPluginSession {
 public:
  enum class OpenResult { kOk, kNotFound, kNotLoadable, kNoEntry };

  CPluginSession() = default;
  CPluginSession(const CPluginSession&) = delete;
  CPluginSession& operator=(const CPluginSession&) = delete;
  ~CPluginSession();  // detaches

  // Loads the library at `path` (relative to the current folder, never searched for)
  // and finds create_plugin. The library stays loaded until the process ends.
  OpenResult Open(const std::string& path);
  // Folder of the loaded library, with a trailing separator: where its settings live.
  std::string Folder() const { return m_folder; }

  // create_plugin with the host's callback; responses go to `inbox` from now on.
  // False when the plug-in hands back no message procedure.
  bool Attach(const std::string& name, CResponseInbox& inbox);
  // Replaces the host's callback by none. When it returns, the plug-in is inside no
  // call of the host and makes none afterwards, so the inbox may go.
  void Detach();

  // "msg_hq_login" with a "passport" and a "username".
  void Login(const std::string& passport, const std::string& username);
  // "msg_hq_send_datafeed" of one request type for a code text; returns its "id".
  std::string Request(int reqType, const std::string& codes, const std::string& client);
  // "msg_hq_status" for `client`, which a plug-in that knows it answers at once, before
  // this returns; returns its "id".
  std::string RequestStatus(const std::string& client);

 private:
  void Send(CUIData& message);
  // Sends `message` as the client's, with a fresh "id", which it returns.
  std::string SendFrom(const std::string& client, CUIData& message);

  CreatePluginProc m_create = nullptr;
  PluginMessageProc m_proc = nullptr;
  std::string m_folder;
  std::string m_name;
  int m_lastId = 0;
};

}  // namespace host

#endif  // ZIDIDIRERA_HOST_PLUGIN_SESSION_H_
