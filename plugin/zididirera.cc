// The instance: construction, the handler tables, dispatch of host messages and the
// one road to the host.
#include "plugin/zididirera.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/callback_gate.h"
#include "quotes/push.h"
#include "vendor/markets.h"
#include "vendor/settings.h"
#include "vendor/tds_records.h"
#include "vendor/vendor_seam.h"

CallbackGate g_callbackGate;

namespace {

// Serialises the first calls of GetInstance; built when the library is loaded.
NamedLock SingletonLock(true);
std::atomic<bool> g_ready{false};
// The gate's holds made by this thread and not yet let go.
thread_local int32_t t_holdsHere = 0;
thread_local diagnostics::Role t_role = diagnostics::Role::kHost;

std::atomic<int64_t> g_swallowed{0};
// The last swallowed exception's text, NUL-terminated; constant-initialised and never
// destroyed, as the gate is, so that a late road in may still write it. A spin guards
// it: a write is one short copy.
std::atomic<bool> g_lastExceptionBusy{false};
char g_lastException[kLastExceptionBytes + 1] = {};

const char* RoadName(diagnostics::Role road) {
  switch (road) {
    case diagnostics::Role::kHost:
      return "host";
    case diagnostics::Role::kVendor:
      return "vendor";
    case diagnostics::Role::kResponse:
      return "response";
    case diagnostics::Role::kLog:
      return "log";
  }
  return "unknown";
}

// Appends `text` at `length`, as far as the buffer holds; the new length.
std::size_t AppendBounded(std::size_t length, const char* text) {
  while (*text != '\0' && length < kLastExceptionBytes) g_lastException[length++] = *text++;
  return length;
}

class LastExceptionHold {
 public:
  LastExceptionHold() noexcept {
    while (g_lastExceptionBusy.exchange(true, std::memory_order_acquire)) platform::YieldThread();
  }
  ~LastExceptionHold() { g_lastExceptionBusy.store(false, std::memory_order_release); }
  LastExceptionHold(const LastExceptionHold&) = delete;
  LastExceptionHold& operator=(const LastExceptionHold&) = delete;
};

// The response thread's road to the host.
int FlushToHost(CUIData* response) {
  return ThroughGate(diagnostics::Role::kResponse, -1,
                     [&] { return CZiDidiRera::GetInstance().SendToHost(response); });
}

void AfterFlush(uint64_t nowMs) {
  ThroughGate(diagnostics::Role::kResponse, 0, [&] {
    CZiDidiRera::GetInstance().OnFlushed(nowMs);
    return 0;
  });
}

// The [delivery] section, read once, before the response thread starts.
vendor::DeliverySettings ReadDelivery() {
  vendor::DeliverySettings delivery;
  vendor::LoadDeliverySettings(vendor::SettingsPath(), delivery);
  return delivery;
}

}  // namespace

void NoteSwallowedException(diagnostics::Role road, const char* what) noexcept {
  g_swallowed.fetch_add(1, std::memory_order_relaxed);
  const LastExceptionHold hold;
  std::size_t length = AppendBounded(0, RoadName(road));
  length = AppendBounded(length, ": ");
  length = AppendBounded(length, what != nullptr ? what : "unknown exception");
  g_lastException[length] = '\0';
}

std::string LastSwallowedException() {
  const LastExceptionHold hold;
  return std::string(g_lastException);
}

int64_t SwallowedExceptions() noexcept { return g_swallowed.load(std::memory_order_relaxed); }

bool CallbackGate::Enter() {
  m_inFlight.fetch_add(1);
  if (m_open.load()) {
    ++t_holdsHere;
    return true;
  }
  m_inFlight.fetch_sub(1);
  return false;
}

void CallbackGate::Leave() {
  --t_holdsHere;
  m_inFlight.fetch_sub(1);
}

bool CallbackGate::HeldByThisThread() { return t_holdsHere > 0; }

diagnostics::Role CurrentRole() noexcept { return t_role; }

RoleScope::RoleScope(diagnostics::Role role) noexcept : m_previous(t_role) { t_role = role; }

RoleScope::~RoleScope() { t_role = m_previous; }

void CallbackGate::Open() { m_open.store(true); }

bool CallbackGate::CloseAndDrain(uint32_t waitMs) {
  m_open.store(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (m_inFlight.load() > 0) {
    if (waitMs != kNoLimit && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

CZiDidiRera& CZiDidiRera::GetInstance() {
  if (g_ready.load(std::memory_order_acquire)) return Instance();
  // Released also when building throws, so that the next call can try again.
  NamedLockGuard hold(SingletonLock);
  CZiDidiRera& instance = Instance();
  g_ready.store(true, std::memory_order_release);
  return instance;
}

// Built on first use, and destroyed when the library is unloaded or the process ends,
// except in these cases, where the gate is only closed and the instance stays until the
// process is gone:
// - The end begins inside a call into the instance: a host that ends its process from
//   inside its callback runs the exit on a thread that the destructor would wait for,
//   and that holds locks the destructor would destroy.
// - The library is pinned where its threads are not joined at unload (Windows): this
//   runs only as the process ends, in a library once the system has stopped every other
//   thread wherever it was, maybe holding a lock that releasing the members takes (the
//   block pool's). The process's end takes everything back.
// - The library is pinned where its threads run on during the exit (Linux), and a call
//   from another thread is still inside after kExitWaitMs: it waits for something the
//   exit will not give it, as a host callback waiting for the very thread that is ending
//   the process does. Pinned, the library's code stays until the process is gone;
//   unpinned, an unload must wait for every call to leave.
// An instance that stays keeps the diagnostics log's writer thread, which holds nothing
// the exit waits for: the closed gate turns its figures away, and the process's end
// stops it wherever it is.
CZiDidiRera& CZiDidiRera::Instance() {
  // Made with a plain new and make_shared: the heap aligns no more than kHeapAlignment.
  static_assert(platform::kHeapAligns<CZiDidiRera>, "CZiDidiRera is over-aligned for the heap");
  static_assert(platform::kHeapAligns<CodeListSet>, "CodeListSet is over-aligned for the heap");
  static CZiDidiRera* const instance = new CZiDidiRera;
  static const struct Reaper {
    ~Reaper() {
      constexpr uint32_t kExitWaitMs = 2000;
      const bool onlyAtExit = instance->ModulePinned;
      if (CallbackGate::HeldByThisThread() ||
          (onlyAtExit && !platform::CanJoinThreadsDuringUnload())) {
        g_callbackGate.CloseAndDrain(0);
        return;
      }
      if (onlyAtExit && !g_callbackGate.CloseAndDrain(kExitWaitMs)) return;
      delete instance;
    }
  } reaper;
  return *instance;
}

CZiDidiRera::CZiDidiRera()
    : ResponseCounts(Diagnostics.Count()),
      HostSendProc(nullptr),
      PluginName(std::make_unique<const std::string>()),
      HostCallDepth(0),
      SubscribedInstruments(0),
      VendorModule(nullptr),
      VendorInstance(0),
      ModulePinned(false),
      ResponseThread(&FlushToHost, &quotes::BuildPushedQuote, Clock::System(),
                     &quotes::WritePushRow),
      FeedStateMessages(false),
      QuietAfterMs(0),
      CodeListsComplete(false),
      ReportsMade(0),
      ReportsAnswered(0),
      CallbacksToLog(0),
      LoginSinceMs(0),
      FeedStartMs(0),
      FeedQuiet(false),
      FeedEvents(0),
      QuietFromMs(0),
      SlowCallLoggedMs(),
      LoginState(false) {
  // The library stays loaded for good before it has a thread: the host may unload it
  // from inside a call of ours (its callback), on a thread the unload cannot wait for,
  // and on Windows a library's destructors may wait for no thread at all.
  PinModule();
  SetLoginState(false);
  RegisterHandlers();
  // Before the vendor library, so that its loading is in the log too.
  StartDiagnostics();
  LoadVendorLibrary();
  const vendor::DeliverySettings delivery = ReadDelivery();
  for (const std::string& note : delivery.notes) {
    Diagnostics.SettingsNote(diagnostics::Role::kHost, note);
  }
  ResponseThread.SetIntervalMs(delivery.intervalMs);
  ResponseThread.SetChangesOnly(delivery.changesOnly);
  FeedStateMessages = delivery.feedState;
  QuietAfterMs = delivery.quietAfterMs;
  Diagnostics.DeliveryStarted(delivery.intervalMs, delivery.changesOnly, delivery.feedState,
                              delivery.quietAfterMs);
  ResponseThread.SetCounts(&ResponseCounts);
  ResponseThread.SetFlushHook(&AfterFlush);
  ResponseThread.Start();
  g_callbackGate.Open();
}

// Nothing may touch the instance once its members start to go: host calls, vendor
// callbacks, flushes and the log's figures are turned away, those still inside are
// waited for, and the response thread ends before its map does; the log ends last, with
// what the response thread counted to its end. Where threads are not joined at unload
// (Windows), the library is pinned and the instance stays to the process's end (see
// Instance): this runs there only should pinning have failed, under the loader lock, and
// then waits for no call.
CZiDidiRera::~CZiDidiRera() {
  g_callbackGate.CloseAndDrain(platform::CanJoinThreadsDuringUnload() ? CallbackGate::kNoLimit : 0);
  ResponseThread.StopAndJoin();
  Diagnostics.Stop();
}

void CZiDidiRera::RegisterHandlers() {
  MessageHandlerMap[zididirera::kMsgDatafeed] = [this](const char* source, CUIData& message) {
    return OnHqSendDatafeed(source, message);
  };
  MessageHandlerMap[zididirera::kMsgLogin] = [this](const char* source, CUIData& message) {
    return OnHqLogin(source, message);
  };
  MessageHandlerMap[zididirera::kMsgStatus] = [this](const char* source, CUIData& message) {
    return OnHqStatus(source, message);
  };
  {
    auto lists = std::make_shared<CodeListSet>();
    for (const markets::Market& market : markets::kMarkets) {
      if (market.hasCodeList) lists->CodeListMap[market.code];
    }
    SectionGuard guard(CodeListLock);
    CodeLists = std::move(lists);
  }
  RequestHandlerMap[zididirera::kReqTickSnapshot] = [this](CUIData& message, CodeMarketMap& codes) {
    OnReqTickSnapshot(message, codes);
  };
  RequestHandlerMap[zididirera::kReqSubscribe] = [this](CUIData& message, CodeMarketMap& codes) {
    OnReqSubscribe(message, codes);
  };
  RequestHandlerMap[zididirera::kReqUnsubscribe] = [this](CUIData& message, CodeMarketMap& codes) {
    OnReqUnsubscribe(message, codes);
  };
  for (const markets::Market& market : markets::kMarkets) {
    MarketByNumber[market.number] = market.code;
    NumberByMarket[market.code] = market.number;
  }
}

void CZiDidiRera::AttachHost(::HostSendProc hostSend, const char* name) {
  FairSectionGuard guard(HostLock);
  auto replacement = std::make_unique<const std::string>(name);
  if (HostCallDepth > 0) ReplacedNames.push_back(std::move(PluginName));
  HostSendProc = hostSend;
  PluginName = std::move(replacement);
}

const char* CZiDidiRera::GetPluginName() {
  FairSectionGuard guard(HostLock);
  return PluginName->c_str();
}

// What the message owes of the connection reports runs on the way out, however the
// handler leaves.
int CZiDidiRera::OnHostMessage(const char* source, CUIData& message) {
  struct RunOwed {
    CZiDidiRera& plugin;
    ~RunOwed() {
      KeepingThrows(CurrentRole(), [&] { plugin.RunOwedReconnects(); });
    }
  } runOwed{*this};
  auto handler = MessageHandlerMap.find(message.GetDataString("msg_type"));
  if (handler == MessageHandlerMap.end()) {
    Diagnostics.MessageIgnored(diagnostics::Ignored::kUnknownMessage, message);
    return -1;
  }
  return handler->second(source, message);
}

// What a host callback throws fails that delivery alone: a snapshot request still
// releases the vendor's records and asks the markets after it. What the callback
// returned, or that it threw, is counted only, since the host waits under this lock.
int CZiDidiRera::SendToHost(CUIData* data) {
  FairSectionGuard guard(HostLock);
  if (HostSendProc == nullptr || data == nullptr) return -1;
  int result = -1;
  ++HostCallDepth;
  try {
    result = HostSendProc(PluginName->c_str(), data);
    Diagnostics.Count().CountHostCall(result);
  } catch (...) {
    // That delivery fails, with -1.
    Diagnostics.Count().CountHostThrow();
  }
  if (--HostCallDepth == 0) ReplacedNames.clear();
  return result;
}

void CZiDidiRera::PinModule() {
  if (!ModulePinned && platform::PinModuleOf(&g_callbackGate)) ModulePinned = true;
}

platform::Symbol CZiDidiRera::FindVendorSymbol(const char* name) const {
  return vendor::FindFunction(VendorModule, name);
}
