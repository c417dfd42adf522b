// The connection to the vendor: loading the library, logging in, and logging in again
// when the library reports a new connection.
//
// Logins come from the host's thread (msg_hq_login, snapshot requests) and from the
// library's connection callback; LoginLock runs them one at a time and guards
// LoginParams. Only msg_hq_login waits for a login in progress: the connection callback
// leaves its login to the thread that holds LoginLock, and a snapshot request goes on
// without one.
//
// Each step tells the diagnostics how it went, in the role of the thread that runs it
// (CurrentRole): a login the connection callback asked for runs as the vendor's on the
// vendor's thread, and as the host's when a host thread runs it after its own call.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "vendor/markets.h"
#include "vendor/settings.h"
#include "vendor/vendor_seam.h"

int TDS_CALL OnVendorPushCallback(int32_t, const void* records, int32_t count, intptr_t reserved);

int TDS_CALL VendorNoopCallback() { return 0; }

int TDS_CALL OnVendorConnectionCallback() {
  return ThroughGate(diagnostics::Role::kVendor, 0, [] {
    CZiDidiRera::GetInstance().OnVendorReconnect();
    return 0;
  });
}

namespace {

// This thread owes a look at the pending reports once it leaves the plug-in: a vendor
// call of its made one, or it held LoginLock while another thread made one.
thread_local bool t_owesReconnects = false;

// The vendor's seven functions, each looked for when the library is loaded.
constexpr const char* kVendorFunctions[] = {
    tds::kCreateInstance, tds::kRegisterAddr, tds::kLogin,  tds::kGetCodelist,
    tds::kSubScribe,      tds::kGetTickStock, tds::kFreeMem};

// Logins that connection callbacks asked for, run back to back by one holder of
// LoginLock. A vendor that calls back from inside every resubscription would otherwise
// keep that thread logging in for good; what is left waits for the next callback or
// host login.
constexpr int kMaxReconnectRounds = 4;

void FillInitRecord(VendorInitRecord& record) {
  std::memset(&record, 0, sizeof record);
  std::strncpy(record.version, "2.0.7", sizeof record.version);
  record.value1 = 3;
  record.value2 = 5000;
  for (TdsCallbackSlot& slot : record.slots) {
    slot = reinterpret_cast<TdsCallbackSlot>(&VendorNoopCallback);
  }
  record.slots[kTdsConnectionSlot] = reinterpret_cast<TdsCallbackSlot>(&OnVendorConnectionCallback);
  record.slots[kTdsUnusedSlot] = nullptr;
  record.slots[kTdsPushSlot] = reinterpret_cast<TdsCallbackSlot>(&OnVendorPushCallback);
}

}  // namespace

void CZiDidiRera::LoadVendorLibrary() {
  std::string loadedFrom;
  std::vector<std::string> tried;
  std::string loadError;
  VendorModule = vendor::OpenLibrary(&loadedFrom, &tried, &loadError);
  if (VendorModule == nullptr) {
    Diagnostics.VendorNotFound(tried, loadError);
    return;
  }
  Diagnostics.VendorLoaded(loadedFrom);
  for (const char* name : kVendorFunctions) {
    if (FindVendorSymbol(name) == nullptr) Diagnostics.VendorFunctionMissing(name);
  }
  VendorInitRecord record;
  FillInitRecord(record);
  auto createInstance = FindVendorFunction<TdsCreateInstanceFn>(tds::kCreateInstance);
  if (createInstance == nullptr) {
    Diagnostics.VendorNoInstance();
    return;
  }
  // From here on the vendor holds our callbacks and may call them at any time; the
  // library is pinned already (see the constructor).
  VendorInstance = CallVendor(tds::kCreateInstance, createInstance, &record);
  if (VendorInstance == 0) Diagnostics.VendorNoInstance();
}

int CZiDidiRera::OnHqLogin(const char* /*source*/, CUIData& message) {
  bool loggedIn = false;
  {
    SectionGuard guard(LoginLock);
    t_owesReconnects = true;
    LoginParams.DeepCopyFrom(message);
    loggedIn = LoginAndRestore(true);
  }
  return loggedIn ? 0 : -1;
}

// A vendor that lost the connection forgets what it pushed; when the host's login is
// the one that restores the session, the connection callback that would resubscribe
// may never come again. The code lists are fetched at every host login, and at any
// other until a fetch has got them all: after a refused first login, bare codes would
// otherwise never resolve.
bool CZiDidiRera::LoginAndRestore(bool fetchCodeLists) {
  if (!LoginVendor()) return false;
  if (fetchCodeLists || !CodeListsComplete) FetchCodeLists();
  ResubscribeAll();
  return true;
}

// Made inside a vendor call, the report is only counted: the log is written to once this
// thread has left the call.
void CZiDidiRera::OnVendorReconnect() {
  if (vendor::CallScope::InsideCall()) {
    CallbacksToLog.fetch_add(1);
    t_owesReconnects = true;
  } else {
    Diagnostics.ConnectionCallback();
  }
  ReportsMade.fetch_add(1);
  if (FeedStateMessages) FeedEvents.fetch_or(kFeedEventReconnect);
  RunPendingReconnects();
}

void CZiDidiRera::LogDeferredCallbacks() {
  for (int32_t n = CallbacksToLog.exchange(0); n > 0; --n) Diagnostics.ConnectionCallback();
}

bool CZiDidiRera::ReconnectPending() const { return ReportsMade.load() > ReportsAnswered.load(); }

// A holder of LoginLock that lets go looks again: a report made while it held the lock
// found it taken and was left to it.
void CZiDidiRera::RunPendingReconnects() {
  if (vendor::CallScope::InsideCall()) return;
  LogDeferredCallbacks();
  for (int round = 0; round < kMaxReconnectRounds && ReconnectPending(); ++round) {
    if (!LoginLock.TryLock()) return;
    {
      SectionGuard guard(LoginLock, SectionGuard::kAdopt);
      if (ReconnectPending()) LoginAndRestore(false);
    }
    LogDeferredCallbacks();
  }
}

void CZiDidiRera::LoginIfIdle() {
  if (!LoginLock.TryLock()) return;  // the login in progress answers for this one
  SectionGuard guard(LoginLock, SectionGuard::kAdopt);
  t_owesReconnects = true;
  LoginAndRestore(false);
}

void CZiDidiRera::RunOwedReconnects() {
  if (vendor::CallScope::InsideCall() || !std::exchange(t_owesReconnects, false)) return;
  RunPendingReconnects();
}

void CZiDidiRera::VendorCallEnded(const vendor::CallScope& scope) noexcept {
  constexpr uint64_t kSlowCallMs = 1000;
  const uint64_t elapsed = scope.ElapsedMs();
  if (elapsed <= kSlowCallMs) return;
  KeepingThrows(CurrentRole(), [&] {
    Diagnostics.VendorCallSlow(CurrentRole(), scope.Function(), elapsed, true);
  });
}

bool CZiDidiRera::LoginVendor() {
  // Whatever the outcome, this attempt answers the reports made before its TdsLogin
  // returned; stopped before it, those made so far.
  struct Answer {
    CZiDidiRera& plugin;
    uint64_t upTo;
    void Now() { upTo = plugin.ReportsMade.load(); }
    ~Answer() {
      uint64_t answered = plugin.ReportsAnswered.load();
      while (answered < upTo && !plugin.ReportsAnswered.compare_exchange_weak(answered, upTo)) {
      }
      plugin.LoginSinceMs.store(0);
    }
  } answer{*this, ReportsMade.load()};
  LoginSinceMs.store(platform::MonotonicMs());
  const diagnostics::Role role = CurrentRole();
  if (LoginParams.GetDataString("passport").empty() ||
      LoginParams.GetDataString("username").empty()) {
    Diagnostics.LoginStopped(role, "no passport or username: no msg_hq_login gave both");
    return false;
  }
  const std::string settingsPath = vendor::SettingsPath();
  vendor::VendorSettings settings;
  std::string why;
  if (vendor::LoadVendorSettings(settingsPath, settings, &why) != vendor::SettingsResult::kOk) {
    Diagnostics.LoginStopped(role, why);
    return false;
  }
  Diagnostics.SettingsRead(role, settingsPath);
  std::size_t registered = 0;
  if (auto registerAddr = FindVendorFunction<TdsRegisterAddrFn>(tds::kRegisterAddr)) {
    for (const char* group : markets::kGroups) {
      for (const std::string& endpoint : settings.endpoints) {
        CallVendor(tds::kRegisterAddr, registerAddr, VendorInstance, group, endpoint.c_str(),
                   tds::kVendorPort);
        ++registered;
      }
    }
  }
  auto login = FindVendorFunction<TdsLoginFn>(tds::kLogin);
  if (login == nullptr) {
    Diagnostics.LoginStopped(
        role, VendorModule == nullptr ? "no vendor library" : "the vendor library has no TdsLogin");
    return false;
  }
  Diagnostics.LoginTried(role, registered);
  void* result = CallVendor(tds::kLogin, login, VendorInstance, settings.account.c_str(),
                            settings.password.c_str());
  answer.Now();
  int32_t status = -1;
  if (result != nullptr) {
    std::memcpy(&status, result, sizeof status);
    FreeVendorResult(result);
  }
  const bool loggedIn = result != nullptr && status >= 0;
  SetLoginState(loggedIn);
  if (loggedIn) FeedStartMs.store(platform::MonotonicMs());
  if (!loggedIn && FeedStateMessages) FeedEvents.fetch_or(kFeedEventLoginFailed);
  if (result == nullptr) {
    Diagnostics.LoginUnanswered(role);
  } else if (loggedIn) {
    Diagnostics.LoggedIn(role, status);
  } else {
    Diagnostics.LoginRefused(role, status);
  }
  return loggedIn;
}

bool CZiDidiRera::GetLoginState() {
  SectionGuard guard(StateLock);
  return LoginState;
}

void CZiDidiRera::SetLoginState(bool loggedIn) {
  SectionGuard guard(StateLock);
  LoginState = loggedIn;
}

int CZiDidiRera::FreeVendorResult(void* result) {
  auto freeMem = FindVendorFunction<TdsFreeMemFn>(tds::kFreeMem);
  return freeMem == nullptr ? -1 : CallVendor(tds::kFreeMem, freeMem, result);
}
