// CZiDidiRera: the plug-in's one object. Every road into the plug-in (create_plugin,
// PluginMessageProc, the vendor's callbacks, the response thread's flush) reaches it
// through GetInstance, which builds it on first use.
//
// Threads: the host's calling threads (messages, login, code lists, intake,
// snapshots, subscriptions); the vendor's callback threads (reconnection, pushes); the
// worker of ResponseThread (flush to the host).
//
// Locks, in the one order in which they may be taken:
//   HostLock -> LoginLock -> VendorCallLock -> SubscriptionLock -> the response thread's
//   note lock and a source's lock
// with StateLock and CodeListLock leaves, held only to read or write their members.
// HostLock is taken with no other lock held: a host callback may send a message, and
// so log in or subscribe, under it. LoginLock is held across a whole login. Only
// VendorCallLock is held across vendor calls made for subscriptions: SubscriptionLock is
// held only while the subscriptions change, never across a vendor call, and the push path
// takes no lock of these at all (the push index and a source's lock). So a vendor call
// that takes seconds holds up only what needs its answer. The host is never called under
// a lock but HostLock.
//
// A vendor may call the connection callback from inside any of its functions, on any
// thread. A report made while its thread is inside a vendor call waits until that thread
// leaves the plug-in's entry point; one made while another thread logs in is left to
// that thread, which looks again once it lets go of LoginLock. A login answers the
// reports made before its TdsLogin returned (ReportsMade, ReportsAnswered), so every
// report gets a login that starts after it, and a vendor that calls back inside every
// TdsLogin gets one login, not a login without end.
#ifndef ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_
#define ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_

// The independent units (queue/, vendor/ and quotes/ files not named zididirera_*) are
// built without the instance, which they must not reach into.
#if defined(ZIDIDIRERA_INDEPENDENT_UNIT)
#error "an independent unit includes plugin/zididirera.h"
#endif

#include <atomic>
#include <cstdint>
#include <deque>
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
#include "plugin/push_index.h"
#include "queue/section_lock.h"
#include "queue/thread_datafeed.h"
#include "vendor/code_index.h"
#include "vendor/vendor_api.h"
#include "vendor/vendor_calls.h"
#include "zididirera/plugin_api.h"

using CodeMarketMap = std::map<std::string, std::string>;

class CZiDidiRera;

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
  void OnVendorReconnect() EXCLUDES(LoginLock, VendorCallLock, SubscriptionLock);
  // Takes no lock but a source's, for the copy of one record.
  void OnVendorPush(const void* records, int32_t count, intptr_t reserved);

  // Runs the logins that connection reports asked for and that could not run where they
  // were made; returns at once while this thread is inside a vendor call, or while
  // another thread logs in (which looks again once it is done).
  void RunPendingReconnects() EXCLUDES(LoginLock, VendorCallLock, SubscriptionLock);
  // What a host message owes on its way out, however it leaves: the logins of the reports
  // its vendor calls left for later, and a look for those left to it while it logged in.
  // A message that did neither (a status request, a snapshot of a logged-in session)
  // owes nothing, and so never waits for a login on another thread's behalf.
  void RunOwedReconnects() EXCLUDES(LoginLock, VendorCallLock, SubscriptionLock);
  // On the response thread after each flush: the log's lines of vendor calls that take
  // seconds and of a quiet feed, and the feed-state messages when they are asked for.
  void OnFlushed(uint64_t nowMs) EXCLUDES(SubscriptionLock, StateLock);

 private:
  // Everything below is reached through the entry points above, and by the unit tests
  // through CZiDidiReraAccess.

  // --- The diagnostics (plugin/zididirera_status.cc) ---
  // Starts the log when the settings file's [diagnostics] section names one.
  void StartDiagnostics();
  // "msg_hq_status": answers at once, on the calling thread, with what the plug-in knows
  // of itself; asks the vendor nothing.
  int OnHqStatus(const char* source, CUIData& message) EXCLUDES(SubscriptionLock, StateLock);
  // What the status tells of the feed's state beyond the diagnostics' own.
  void AddFeedStatus(diagnostics::PluginStatus& status) EXCLUDES(SubscriptionLock, StateLock);
  // The plug-in's own figures for the log's periodic line, on the log's writer thread.
  void AddFigures(diagnostics::CFigures& figures) EXCLUDES(SubscriptionLock, StateLock);
  struct SubscriptionCounts {
    long instruments = 0;  // with at least one subscriber
    long clients = 0;      // distinct subscribers
  };
  SubscriptionCounts CountSubscriptions() EXCLUDES(SubscriptionLock);
  // Logs the connection callbacks that came while this thread was inside a vendor call;
  // called where RunPendingReconnects holds no lock.
  void LogDeferredCallbacks();
  // When the feed last moved: the last push, or the login or first subscription it is
  // measured from when later; 0: never.
  uint64_t FeedMovedMs();
  // Milliseconds since the feed last moved while logged in with instruments subscribed;
  // -1 otherwise.
  int64_t QuietMs(uint64_t nowMs) EXCLUDES(StateLock);
  // Tells every subscribed client the feed's state (a message of its own kind), when the
  // settings ask for it.
  void SendFeedState(const char* state, int64_t quietMs) EXCLUDES(SubscriptionLock);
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
  // Connection reports made that no login has answered yet.
  bool ReconnectPending() const;
  // Makes one vendor call inside a CallScope named `function`; a call that took over a
  // second is logged once it is over.
  template <typename Fn, typename... Args>
  auto CallVendor(const char* function, Fn fn, Args... args) {
    struct Logged {
      CZiDidiRera& plugin;
      vendor::CallScope scope;
      ~Logged() { plugin.VendorCallEnded(scope); }
    } call{*this, vendor::CallScope(VendorCalls, function)};
    return fn(args...);
  }
  void VendorCallEnded(const vendor::CallScope& scope) noexcept;

  // --- Markets and code lists (vendor/zididirera_markets.cc) ---
  void FetchCodeLists() REQUIRES(LoginLock) EXCLUDES(CodeListLock);
  std::string MarketCodeToNumber(const std::string& marketCode) const;

  // --- Subscriptions (vendor/zididirera_subscriptions.cc) ---
  void OnReqSubscribe(CUIData& message, CodeMarketMap& codes)
      EXCLUDES(VendorCallLock, SubscriptionLock);
  void OnReqUnsubscribe(CUIData& message, CodeMarketMap& codes)
      EXCLUDES(VendorCallLock, SubscriptionLock);
  void ResubscribeAll() EXCLUDES(VendorCallLock, SubscriptionLock, StateLock);
  // One TdsSubScribe call, as queued.
  struct SubscribeCall {
    int32_t mode1, mode2;
    std::string market, list;
  };
  using SubscribeBatch = std::vector<SubscribeCall>;
  // The subscriptions' change, with the vendor calls it needs queued as one batch.
  // UnsubscribeLocked returns the number of instruments the client left.
  void SubscribeLocked(const std::string& subscriber, CodeMarketMap& codes)
      REQUIRES(SubscriptionLock);
  std::size_t UnsubscribeLocked(const std::string& subscriber, CodeMarketMap& codes)
      REQUIRES(SubscriptionLock);
  void QueueBatch(SubscribeBatch batch) REQUIRES(SubscriptionLock);
  // Makes the queued calls, batch after batch, unless another thread makes them already
  // (it then makes these too, in turn): the vendor sees each batch whole and in order,
  // and no request waits for another's vendor call.
  void MakeQueuedCalls() EXCLUDES(VendorCallLock, SubscriptionLock);
  static std::set<std::string> SplitCodeList(const std::string& codeList);
  // The bracketed lists, by market, of the instruments keyed in `subscriptions`.
  template <typename Map>
  static CodeMarketMap BuildResubscribeLists(const Map& subscriptions) {
    std::vector<std::string_view> keys;
    keys.reserve(subscriptions.size());
    for (const auto& entry : subscriptions) keys.emplace_back(entry.first);
    return ResubscribeListsOf(keys);
  }
  static CodeMarketMap ResubscribeListsOf(const std::vector<std::string_view>& keys);

  // --- Quote tables, snapshots, pushes (quotes/zididirera_snapshot.cc, zididirera_push.cc) ---
  void InitQuoteTable(CDataTable& table);
  void OnReqTickSnapshot(CUIData& message, CodeMarketMap& codes);
  // `asked`, the bracketed code list the vendor was asked for, bounds what is read of
  // its answer and what is kept; null takes every record (the tests' road).
  void BuildTickSnapshot(const void* records, const int32_t* count, CUIData& message,
                         const std::string* asked = nullptr) EXCLUDES(SubscriptionLock);
  // An instrument's hand-over point, made on first use: the source of its topic, shared
  // by the instruments of one topic, and found by the push path from then on.
  CThreadDatafeed::CSource& SourceOf(const std::string& key) REQUIRES(SubscriptionLock);
  // The recipient's name as the response thread keeps it.
  const std::string& RecipientName(const std::string& subscriber) REQUIRES(SubscriptionLock);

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

  // Grow only, as every map below that holds a source or a recipient's name: the
  // response thread and the push index keep pointers into them.
  // Each instrument's subscribers, as their names in RecipientNames: a few words a pair.
  using Subscribers = std::set<const std::string*>;
  GrowOnlyMap<std::string, Subscribers> SubscriptionMap GUARDED_BY(SubscriptionLock);
  std::map<std::string, std::unique_ptr<CThreadDatafeed::CSource>> SourceByTopic
      GUARDED_BY(SubscriptionLock);
  std::set<std::string> RecipientNames GUARDED_BY(SubscriptionLock);
  // Kept by the subscriptions for the status, which then counts without a walk or an
  // allocation under the lock: the instruments with a subscriber, and each subscriber's
  // number of instruments (a subscriber with none has no entry).
  long SubscribedInstruments GUARDED_BY(SubscriptionLock);
  std::map<std::string, long> InstrumentsByClient GUARDED_BY(SubscriptionLock);
  // The vendor calls the subscriptions need, made in this order by the holder of
  // VendorCallLock.
  std::deque<SubscribeBatch> QueuedBatches GUARDED_BY(SubscriptionLock);
  // Every instrument key with its source, for the push path; written under
  // SubscriptionLock by SourceOf, read with no lock.
  PushIndex<CThreadDatafeed::CSource> PushSources;

  // Set once by the constructor.
  platform::ModuleHandle VendorModule;
  TdsHandle VendorInstance;
  bool ModulePinned;  // the library stays loaded until the process ends

  // Guards the subscriptions and the instruments' sources; held only while they change.
  SectionLock SubscriptionLock ACQUIRED_BEFORE(StateLock);
  // Held across the vendor calls of the subscriptions, batch after batch.
  SectionLock VendorCallLock ACQUIRED_BEFORE(SubscriptionLock);
  CThreadDatafeed ResponseThread;
  // The opt-in [delivery] settings, read once at the start.
  bool FeedStateMessages;
  uint32_t QuietAfterMs;

  // Serialises logins (host thread, connection callback, snapshot handler).
  SectionLock LoginLock ACQUIRED_BEFORE(VendorCallLock, SubscriptionLock, StateLock, CodeListLock);
  CUIData LoginParams GUARDED_BY(LoginLock);
  // The last fetch got every market's code list; until then a login fetches them,
  // whichever road it came by.
  bool CodeListsComplete GUARDED_BY(LoginLock);
  // Connection reports made so far, and of them the ones a login has answered: those
  // made before its TdsLogin returned (or before it stopped without asking the vendor).
  std::atomic<uint64_t> ReportsMade;
  std::atomic<uint64_t> ReportsAnswered;
  // Connection callbacks made while their thread was inside a vendor call, not yet logged.
  std::atomic<int32_t> CallbacksToLog;
  // When the login in progress began (platform::MonotonicMs); 0: none.
  std::atomic<uint64_t> LoginSinceMs;
  // The vendor calls in progress.
  vendor::CallsInProgress VendorCalls;
  // The login or first subscription that a quiet feed is measured from, when no push
  // came since (platform::MonotonicMs); the last push is the diagnostics' counters'.
  std::atomic<uint64_t> FeedStartMs;
  // The feed's state as the response thread last saw it (OnFlushed): quiet or not, and
  // when the log last told of each long vendor call, by slot.
  bool FeedQuiet;
  // Connection reports and failed logins not yet told to the clients: told by the
  // response thread, since they happen where the host may not be called (inside a
  // vendor call, under LoginLock).
  static constexpr uint32_t kFeedEventReconnect = 1, kFeedEventLoginFailed = 2;
  std::atomic<uint32_t> FeedEvents;
  uint64_t QuietFromMs;  // when the feed last moved, as it was found quiet
  uint64_t SlowCallLoggedMs[vendor::CallsInProgress::kSlots];
  SectionLock StateLock;
  bool LoginState GUARDED_BY(StateLock);
};

#endif  // ZIDIDIRERA_PLUGIN_ZIDIDIRERA_H_
