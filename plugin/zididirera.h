// CZiDidiRera: the plug-in's one object. Every road into the plug-in (create_plugin,
// PluginMessageProc, the vendor's callbacks, the response thread's flush) reaches it
// through GetInstance, which builds it on first use.
//
// Threads: the host's calling threads (messages, login, code lists, intake,
// snapshots, subscriptions); the vendor's callback threads (reconnection, pushes); the
// worker of ResponseThread (flush to the host).
//
// Locks, in the order they may be taken:
//   LoginLock -> StateLock                      (a login sets LoginState)
//   SubscriptionLock -> the FIFO lock of ResponseThread
//   HostLock                                    (taken with no other lock held)
// StateLock and SubscriptionLock are never held together, and the host is never
// called under SubscriptionLock.
#ifndef ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_
#define ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "norvale/norvale_base.h"
#include "platform/platform.h"
#include "platform/thread_annotations.h"
#include "queue/section_lock.h"
#include "queue/thread_datafeed.h"
#include "vendor/code_index.h"
#include "vendor/vendor_api.h"
#include "zididirera/plugin_api.h"

using CodeMarketMap = std::map<std::string, std::string>;

class CZiDidiRera {
 public:
  using MessageHandler = std::function<int(const char*, CUIData&)>;
  using RequestHandler = std::function<void(CUIData&, CodeMarketMap&)>;

  // The instance, built on the first call; afterwards one atomic test, no lock.
  static CZiDidiRera& GetInstance();

  CZiDidiRera(const CZiDidiRera&) = delete;
  CZiDidiRera& operator=(const CZiDidiRera&) = delete;

  // --- Entry and dispatch (plugin/zididirera.cc) ---
  void AttachHost(::HostSendProc hostSend, const char* name) EXCLUDES(HostLock);
  const char* GetPluginName() EXCLUDES(HostLock);
  int OnHostMessage(const char* source, CUIData& message);
  // Hands one response to the host, one call at a time; -1 when no host is attached or
  // its callback throws.
  int SendToHost(CUIData* data) EXCLUDES(HostLock);

  // --- Request intake (plugin/intake.cc) ---
  int OnHqSendDatafeed(const char* source, CUIData& message);
  bool ExtractParams(CUIData& message, CUIData& params);
  CodeMarketMap BuildCodeMarketMap(const std::string& codeText) EXCLUDES(LoginLock);
  std::string ResolveMarket(std::string& code) REQUIRES(LoginLock);

  // --- Vendor loading, login, reconnection (vendor/connection.cc) ---
  void LoadVendorLibrary();
  int OnHqLogin(const char* source, CUIData& message) EXCLUDES(LoginLock);
  bool LoginVendor() EXCLUDES(StateLock, SubscriptionLock);
  bool GetLoginState() EXCLUDES(StateLock);
  void SetLoginState(bool loggedIn) EXCLUDES(StateLock);
  void OnVendorReconnect();
  int FreeVendorResult(void* result);

  // --- Markets and code lists (vendor/markets.cc) ---
  void FetchCodeLists() REQUIRES(LoginLock);
  std::string MarketCodeToNumber(const std::string& marketCode) const;

  // --- Subscriptions (vendor/subscriptions.cc) ---
  void OnReqSubscribe(CUIData& message, CodeMarketMap& codes) EXCLUDES(SubscriptionLock);
  void OnReqUnsubscribe(CUIData& message, CodeMarketMap& codes) EXCLUDES(SubscriptionLock);
  void ResubscribeAll() EXCLUDES(SubscriptionLock, StateLock);
  static std::set<std::string> SplitCodeList(const std::string& codeList);
  static CodeMarketMap BuildResubscribeLists(
      const std::map<std::string, std::set<std::string>>& subscriptions);

  // --- Quote tables, snapshots, pushes (quotes/) ---
  void InitQuoteTable(CDataTable& table);
  void OnReqTickSnapshot(CUIData& message, CodeMarketMap& codes);
  void BuildTickSnapshot(const void* records, const int32_t* count, CUIData& message)
      EXCLUDES(SubscriptionLock);
  void OnVendorPush(const void* records, int32_t count, intptr_t reserved)
      EXCLUDES(SubscriptionLock);
  // The only writers of new keys into SnapshotCache and SubscriptionMap, so that
  // PushTargets follows them. SubscribersOf is for a caller about to add subscribers;
  // one that removes some says so with SubscribersChanged.
  void CacheRow(const std::string& key, const CDataTable& row) REQUIRES(SubscriptionLock);
  std::set<std::string>& SubscribersOf(const std::string& key) REQUIRES(SubscriptionLock);
  void SubscribersChanged(const std::string& key) REQUIRES(SubscriptionLock);

  // Looks up a vendor function by name in VendorModule; null when the library or the
  // function is missing.
  template <typename Fn>
  Fn FindVendorFunction(const char* name) const {
    return reinterpret_cast<Fn>(FindVendorSymbol(name));
  }

 private:
  CZiDidiRera();
  ~CZiDidiRera();
  friend struct CZiDidiReraAccess;  // unit tests

  static CZiDidiRera& Instance();
  void RegisterHandlers();
  platform::Symbol FindVendorSymbol(const char* name) const;

  // Members in the order of construction; destruction runs up this list.

  // Guards the host attachment; re-entrant, taken with no other lock held.
  SectionLock HostLock ACQUIRED_BEFORE(SubscriptionLock, LoginLock);
  ::HostSendProc HostSendProc GUARDED_BY(HostLock);
  // Replaced whole and never changed in place: a host call is handed the text of the
  // name current when it began.
  std::unique_ptr<const std::string> PluginName GUARDED_BY(HostLock);
  // A host callback may attach again on its own thread, the lock being re-entrant. The
  // names it replaces are kept here until the outermost host call returns, since a call
  // still running reads its name.
  std::vector<std::unique_ptr<const std::string>> ReplacedNames GUARDED_BY(HostLock);
  int HostCallDepth GUARDED_BY(HostLock);

  // Written only by the constructor; read without a lock.
  std::map<std::string, MessageHandler> MessageHandlerMap;
  std::map<int, RequestHandler> RequestHandlerMap;
  // Written by FetchCodeLists at a login and read by the intake, both under LoginLock:
  // a host may log in on one of its threads while another's request is resolved.
  std::map<std::string, std::string> CodeListMap GUARDED_BY(LoginLock);
  vendor::CodeIndex CodeListIndex GUARDED_BY(LoginLock);  // of CodeListMap, rebuilt with it
  std::map<std::string, std::string> MarketByNumber;
  std::map<std::string, std::string> NumberByMarket;

  std::map<std::string, CDataTable> SnapshotCache GUARDED_BY(SubscriptionLock);
  std::map<std::string, std::set<std::string>> SubscriptionMap GUARDED_BY(SubscriptionLock);
  // Both maps by instrument key in one hashed look-up, for the push path, which looks up
  // every pushed record. Neither map ever drops a key, so the pointers into them stay
  // valid for the life of the instance; CacheRow and SubscribersOf add them.
  struct PushTarget {
    CDataTable* row = nullptr;
    const std::set<std::string>* subscribers = nullptr;
    // The subscribers as the keys of one container, for a push to more than one; made
    // again on the first push after they changed.
    CUIData recipients;
    bool recipientsCurrent = false;
  };
  std::unordered_map<std::string, PushTarget> PushTargets GUARDED_BY(SubscriptionLock);

  // Set once by the constructor.
  platform::ModuleHandle VendorModule;
  TdsHandle VendorInstance;
  bool ModulePinned;  // the library stays loaded until the process ends

  SectionLock SubscriptionLock;
  CThreadDatafeed ResponseThread;

  // Serialises logins (host thread, connection callback, snapshot handler), and guards
  // the code lists that a login fetches.
  SectionLock LoginLock ACQUIRED_BEFORE(StateLock);
  CUIData LoginParams GUARDED_BY(LoginLock);
  SectionLock StateLock;
  bool LoginState GUARDED_BY(StateLock);
};

#endif  // ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_
