// CZiDidiRera: the plug-in's one object. Every road into the plug-in (create_plugin,
// PluginMessageProc, the vendor's callbacks, the response thread's flush) reaches it
// through GetInstance, which builds it on first use.
//
// Threads: the host's calling threads (messages, login, code lists, intake,
// snapshots, subscriptions); the vendor's callback threads (reconnection, pushes); the
// worker of ResponseThread (flush to the host).
//
// Locks, in the one order in which they may be taken:
//   HostLock -> LoginLock -> SubscriptionLock -> the locks of ResponseThread
// with StateLock and CodeListLock leaves, held only to read or write their members.
// HostLock is taken with no other lock held: a host callback may send a message, and
// so log in or subscribe, under it. LoginLock is held across a whole login, resubscription
// included; SubscriptionLock across the subscriptions' vendor calls and a whole push.
// StateLock and SubscriptionLock are never held together, and the host is never called
// under LoginLock or SubscriptionLock.
//
// A vendor may call the connection callback from inside any of its functions, on any
// thread. The login it asks for never waits for LoginLock: made inside a vendor call
// under LoginLock or SubscriptionLock on the same thread, it runs once that thread has
// let them go; while another thread logs in, that thread runs it when its login ends.
// So no thread waits for LoginLock while it holds SubscriptionLock, and no request but a
// login ever waits for one: the intake reads the code lists published by the last
// fetch, and a snapshot logs in only when no login runs already.
#ifndef ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_
#define ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_

// The independent units (queue/, vendor/ and quotes/ files not named zididirera_*) are
// built without the instance, which they must not reach into.
#if defined(ZIDIDIRERA_INDEPENDENT_UNIT)
#error "an independent unit includes plugin/zididirera.h"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "norvale/norvale_base.h"
#include "platform/platform.h"
#include "platform/thread_annotations.h"
#include "plugin/grow_only_map.h"
#include "queue/section_lock.h"
#include "queue/thread_datafeed.h"
#include "vendor/code_index.h"
#include "vendor/vendor_api.h"
#include "zididirera/plugin_api.h"

using CodeMarketMap = std::map<std::string, std::string>;

class CZiDidiRera;

// Holds LoginLock or SubscriptionLock across vendor calls, and marks this thread as
// being inside them: a connection callback the vendor makes there, on this thread, is
// run once the thread has let go of the last such lock (RunPendingReconnects), since
// its login would wait for LoginLock behind SubscriptionLock, or log in inside a login.
class SCOPED_CAPABILITY VendorLockGuard {
 public:
  [[nodiscard]] VendorLockGuard(SectionLock& lock) ACQUIRE(lock);
  // Takes over a lock this thread has just entered.
  struct Adopt {};
  [[nodiscard]] VendorLockGuard(SectionLock& lock, Adopt) REQUIRES(lock);
  ~VendorLockGuard() RELEASE();
  VendorLockGuard(const VendorLockGuard&) = delete;
  VendorLockGuard& operator=(const VendorLockGuard&) = delete;

  // True while this thread holds a lock through such a guard.
  static bool InsideVendorCall();

 private:
  SectionLock& m_lock;
};

// What the response thread counts, into the diagnostics' counters.
class CResponseCounts final : public CThreadDatafeed::ICounts {
 public:
  explicit CResponseCounts(diagnostics::CDiagnosticCounters& counters) : m_counters(counters) {}
  void CountTaken(uint64_t pushes) noexcept override { m_counters.CountTaken(pushes); }
  void CountFlush(uint64_t sent, uint64_t micros, uint64_t stored) noexcept override {
    m_counters.CountFlush(sent, micros, stored);
  }

 private:
  diagnostics::CDiagnosticCounters& m_counters;
};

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
  // Hands one response to the host, one call at a time and in the order the callers
  // came; -1 when no host is attached or its callback throws.
  int SendToHost(CUIData* data) EXCLUDES(HostLock);
  bool GetLoginState() EXCLUDES(StateLock);

  // --- The vendor's callbacks (vendor/zididirera_connection.cc, quotes/zididirera_push.cc) ---
  // The connection callback's work: a login, and after one that succeeds the
  // resubscription. Never waits for LoginLock (see the head of this file).
  void OnVendorReconnect() EXCLUDES(LoginLock, SubscriptionLock);
  void OnVendorPush(const void* records, int32_t count, intptr_t reserved)
      EXCLUDES(SubscriptionLock);

 private:
  // Everything below is reached through the entry points above, and by the unit tests
  // through CZiDidiReraAccess.

  // --- The diagnostics (plugin/zididirera_status.cc) ---
  // Starts the log when the settings file's [diagnostics] section names one.
  void StartDiagnostics();
  // "msg_hq_status": answers at once, on the calling thread, with what the plug-in knows
  // of itself; asks the vendor nothing.
  int OnHqStatus(const char* source, CUIData& message) EXCLUDES(SubscriptionLock, StateLock);
  // The plug-in's own figures for the log's periodic line, on the log's writer thread.
  void AddFigures(diagnostics::CFigures& figures) EXCLUDES(SubscriptionLock, StateLock);
  struct SubscriptionCounts {
    long instruments = 0;  // with at least one subscriber
    long clients = 0;      // distinct subscribers
  };
  SubscriptionCounts CountSubscriptions() EXCLUDES(SubscriptionLock);
  // Logs the connection callbacks that came while this thread held a vendor lock, which
  // no log call is made under; called where RunPendingReconnects holds none.
  void LogDeferredCallbacks();

  // --- Request intake (plugin/zididirera_intake.cc) ---
  int OnHqSendDatafeed(const char* source, CUIData& message);
  bool ExtractParams(CUIData& message, CUIData& params);
  CodeMarketMap BuildCodeMarketMap(const std::string& codeText) EXCLUDES(CodeListLock);
  // Against the code lists of the last fetch.
  std::string ResolveMarket(std::string& code) EXCLUDES(CodeListLock);

  // --- Vendor loading, login, reconnection (vendor/zididirera_connection.cc) ---
  void LoadVendorLibrary();
  int OnHqLogin(const char* source, CUIData& message) EXCLUDES(LoginLock, SubscriptionLock);
  // One login attempt, made by every road that logs in while it holds LoginLock.
  bool LoginVendor() REQUIRES(LoginLock) EXCLUDES(StateLock, SubscriptionLock);
  void SetLoginState(bool loggedIn) EXCLUDES(StateLock);
  // The snapshot handler's login: made only when no other login runs.
  void LoginIfIdle() EXCLUDES(LoginLock, SubscriptionLock);
  int FreeVendorResult(void* result);

  // --- Markets and code lists (vendor/zididirera_markets.cc) ---
  void FetchCodeLists() REQUIRES(LoginLock) EXCLUDES(CodeListLock);
  std::string MarketCodeToNumber(const std::string& marketCode) const;

  // --- Subscriptions (vendor/zididirera_subscriptions.cc) ---
  void OnReqSubscribe(CUIData& message, CodeMarketMap& codes) EXCLUDES(SubscriptionLock);
  void OnReqUnsubscribe(CUIData& message, CodeMarketMap& codes) EXCLUDES(SubscriptionLock);
  void ResubscribeAll() EXCLUDES(SubscriptionLock, StateLock);
  // The two handlers' work under SubscriptionLock.
  // UnsubscribeLocked returns the number of instruments the client left.
  void SubscribeLocked(CUIData& message, CodeMarketMap& codes) EXCLUDES(SubscriptionLock);
  std::size_t UnsubscribeLocked(CUIData& message, CodeMarketMap& codes) EXCLUDES(SubscriptionLock);
  static std::set<std::string> SplitCodeList(const std::string& codeList);
  static CodeMarketMap BuildResubscribeLists(
      const std::map<std::string, std::set<std::string>>& subscriptions);

  // --- Quote tables, snapshots, pushes (quotes/zididirera_snapshot.cc, zididirera_push.cc) ---
  void InitQuoteTable(CDataTable& table);
  void OnReqTickSnapshot(CUIData& message, CodeMarketMap& codes);
  void BuildTickSnapshot(const void* records, const int32_t* count, CUIData& message)
      EXCLUDES(SubscriptionLock);
  // The only writers of new keys into SnapshotCache and SubscriptionMap, so that
  // PushTargets follows them. SubscribersOf is for a caller about to add subscribers;
  // one that has removed `subscriber` says so with SubscribersLeft, which also ends
  // the delivery of the instrument's quotes to it.
  void CacheRow(const std::string& key, const CDataTable& row) REQUIRES(SubscriptionLock);
  std::set<std::string>& SubscribersOf(const std::string& key) REQUIRES(SubscriptionLock);
  void SubscribersLeft(const std::string& key, const std::string& subscriber)
      REQUIRES(SubscriptionLock);

  // Looks up a vendor function by name in VendorModule; null when the library or the
  // function is missing.
  template <typename Fn>
  Fn FindVendorFunction(const char* name) const {
    return reinterpret_cast<Fn>(FindVendorSymbol(name));
  }

  CZiDidiRera();
  ~CZiDidiRera();
  friend struct CZiDidiReraAccess;  // unit tests

  static CZiDidiRera& Instance();
  void RegisterHandlers();
  // Keeps the library loaded until the process ends, and notes it in ModulePinned.
  void PinModule();
  platform::Symbol FindVendorSymbol(const char* name) const;

  // The code lists and their index as one fetch left them. Published whole and never
  // changed afterwards, so that a reader takes the current ones without waiting.
  struct CodeListSet {
    std::map<std::string, std::string> CodeListMap;  // market code -> code-list text
    vendor::CodeIndex CodeListIndex;                 // of CodeListMap
  };
  std::shared_ptr<const CodeListSet> CurrentCodeLists() EXCLUDES(CodeListLock);
  std::string ResolveMarketIn(const CodeListSet& lists, std::string& code) const;

  // What a login does once it holds LoginLock: the attempt; after one that succeeds,
  // the code lists when the last fetch did not get them all (`fetchCodeLists` fetches
  // them anyway), and the resubscription. True when logged in.
  bool LoginAndRestore(bool fetchCodeLists) REQUIRES(LoginLock) EXCLUDES(SubscriptionLock);
  // Runs the logins that connection callbacks asked for and that could not run where
  // they were asked; returns at once while this thread is inside a vendor call made
  // under LoginLock or SubscriptionLock, or while another thread logs in.
  void RunPendingReconnects() EXCLUDES(SubscriptionLock);
  friend class VendorLockGuard;

  // Members in the order of construction; destruction runs up this list.

  // First: it is built before and destroyed after everything that reports to it, the
  // response thread and the log's figures included. Safe for concurrent use.
  diagnostics::CDiagnostics Diagnostics;
  CResponseCounts ResponseCounts;

  // Guards the host attachment and runs the host calls one at a time. Re-entrant, since
  // a host callback may send a message or attach again on its own thread; fair, since
  // the response thread takes it once per flushed response and would otherwise keep a
  // host thread waiting for a whole flush.
  FairSectionLock HostLock ACQUIRED_BEFORE(LoginLock, SubscriptionLock);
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
  // Replaced by FetchCodeLists at a login, read by the intake on any host thread.
  SectionLock CodeListLock;  // a leaf, held only to copy or replace the pointer
  std::shared_ptr<const CodeListSet> CodeLists GUARDED_BY(CodeListLock);
  std::map<std::string, std::string> MarketByNumber;
  std::map<std::string, std::string> NumberByMarket;

  // Grow only: PushTargets keeps pointers into both.
  GrowOnlyMap<std::string, CDataTable> SnapshotCache GUARDED_BY(SubscriptionLock);
  GrowOnlyMap<std::string, std::set<std::string>> SubscriptionMap GUARDED_BY(SubscriptionLock);
  // Kept by the subscriptions for the status, which then counts without a walk or an
  // allocation under the lock: the instruments with a subscriber, and each subscriber's
  // number of instruments (a subscriber with none has no entry).
  long SubscribedInstruments GUARDED_BY(SubscriptionLock);
  std::map<std::string, long> InstrumentsByClient GUARDED_BY(SubscriptionLock);
  // Both maps by instrument key in one hashed look-up, for the push path, which looks up
  // every pushed record, and the instrument's hand-over point to the response thread.
  // Neither map ever drops a key, so the pointers into them, and the keys of this index
  // (views of theirs), stay valid for the life of the instance; CacheRow and
  // SubscribersOf add them.
  struct PushTarget {
    explicit PushTarget(std::string topic) : source(std::move(topic)) {}
    CDataTable* row = nullptr;
    const std::set<std::string>* subscribers = nullptr;
    // The subscribers, as the response thread is handed them; dropped when they change,
    // and made again by the next push.
    CThreadDatafeed::Recipients recipients;
    CThreadDatafeed::CSource source;
  };
  PushTarget& TargetOf(const std::string& key) REQUIRES(SubscriptionLock);
  std::unordered_map<std::string_view, PushTarget> PushTargets GUARDED_BY(SubscriptionLock);

  // Set once by the constructor.
  platform::ModuleHandle VendorModule;
  TdsHandle VendorInstance;
  bool ModulePinned;  // the library stays loaded until the process ends

  // Guards the subscriptions and the cached rows. Entered again by the thread that holds
  // it when the vendor pushes from inside TdsSubScribe; no lock but this one and HostLock
  // is ever entered twice.
  SectionLock SubscriptionLock ACQUIRED_BEFORE(StateLock);
  CThreadDatafeed ResponseThread;

  // Serialises logins (host thread, connection callback, snapshot handler).
  SectionLock LoginLock ACQUIRED_BEFORE(SubscriptionLock, StateLock, CodeListLock);
  CUIData LoginParams GUARDED_BY(LoginLock);
  // The last fetch got every market's code list; until then a login fetches them,
  // whichever road it came by.
  bool CodeListsComplete GUARDED_BY(LoginLock);
  // A connection callback asked for a login that has not begun yet. A login answers
  // every callback made before its attempt ends, so that a vendor that calls back from
  // inside TdsLogin does not make it log in again and again.
  std::atomic<bool> ReconnectPending;
  // Connection callbacks made while their thread held a vendor lock, not yet logged.
  std::atomic<int32_t> CallbacksToLog;
  SectionLock StateLock;
  bool LoginState GUARDED_BY(StateLock);
};

#endif  // ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_
