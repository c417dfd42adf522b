/*
 * Connects the host to a plug-in library and carries messages both ways. Open must succeed before
 * Attach, which obtains the procedure that Login, Request and RequestStatus send through. Replies
 * come back through DeliverToHost, which finds its target in the global g_inbox and puts the
 * response there. Detach ends this traffic and also runs from the destructor.
 */
#include "host/plugin_session.h"

#include <atomic>
#include <fstream>

#include "host/status.h"

namespace host {
namespace {

// Where the host's callback delivers; null while no session is attached.
std::atomic<CResponseInbox*> g_inbox{nullptr};

// The host's callback. Nothing thrown may leave it: it returns into the plug-in.
int DeliverToHost(const char* /*pluginName*/, CUIData* data) {
  CResponseInbox* inbox = g_inbox.load();
  if (inbox == nullptr || data == nullptr) return -1;
  try {
    inbox->Put(*data);
    return 0;
  } catch (...) {
    return -1;
  }
}

std::string FolderOfPath(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  // The separator is kept, so a file name can be appended directly: "lib/x.so" gives "lib/". A
  // bare file name gives an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

CPluginSession::~CPluginSession() { Detach(); }

CPluginSession::OpenResult CPluginSession::Open(const std::string& path) {
  platform::ModuleHandle module = platform::OpenModule(platform::UserModulePath(path).c_str());
  if (module == nullptr) {
    // Loading failed either way; opening the path as a plain file tells a library that is there
    // but cannot be loaded from one that cannot be opened at all.
    return std::ifstream(path).is_open() ? OpenResult::kNotLoadable : OpenResult::kNotFound;
  }
  const platform::Symbol entry = platform::FindSymbol(module, "create_plugin");
  if (entry == nullptr) return OpenResult::kNoEntry;
  m_create = reinterpret_cast<CreatePluginProc>(entry);
  m_folder = platform::ModuleFolderOf(reinterpret_cast<const void*>(entry));
  if (m_folder.empty()) m_folder = FolderOfPath(path);
  return OpenResult::kOk;
}

bool CPluginSession::Attach(const std::string& name, CResponseInbox& inbox) {
  if (m_create == nullptr) return false;
  m_name = name;
  // Stored before create_plugin runs, so that a response delivered during that call already finds
  // its inbox.
  g_inbox.store(&inbox);
  m_create(m_name.c_str(), DeliverToHost, &m_proc, nullptr);
  return m_proc != nullptr;
}

void CPluginSession::Detach() {
  // Makes a second call harmless: after an explicit Detach, the destructor finds g_inbox null and
  // returns.
  if (m_create == nullptr || g_inbox.load() == nullptr) return;
  m_create(m_name.c_str(), nullptr, nullptr, nullptr);
  // Cleared only after the plug-in has dropped the callback, so responses arriving until then
  // still reach the inbox.
  g_inbox.store(nullptr);
}

void CPluginSession::Login(const std::string& passport, const std::string& username) {
  CUIData login;
  login.SetData("msg_type", zididirera::kMsgLogin);
  login.SetData("passport", passport);
  login.SetData("username", username);
  Send(login);
}

std::string CPluginSession::Request(int reqType, const std::string& codes,
                                    const std::string& client) {
  CUIData params;
  params.SetData("codeID", codes);
  CUIData request;
  request.SetData("msg_type", zididirera::kMsgDatafeed);
  request.SetData("REQTYPE", reqType);
  request.SetData("Params", params);
  return SendFrom(client, request);
}

std::string CPluginSession::RequestStatus(const std::string& client) {
  CUIData request;
  request.SetData("msg_type", zididirera::kMsgStatus);
  return SendFrom(client, request);
}

std::string CPluginSession::SendFrom(const std::string& client, CUIData& message) {
  // The counter is shared by data and status requests, so no id repeats within a session: client
  // "quote-host" starts with "quote-host-1".
  std::string id = client + "-" + std::to_string(++m_lastId);
  message.SetData("From", client);
  message.SetData("id", id);
  Send(message);
  return id;
}

void CPluginSession::Send(CUIData& message) {
  // Without a message procedure the message is dropped silently, and SendFrom still returns an id.
  if (m_proc != nullptr) m_proc(m_name.c_str(), &message);
}

}  // namespace host
