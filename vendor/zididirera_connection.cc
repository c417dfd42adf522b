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

// Locks held through VendorLockGuard by this thread.
thread_local int t_vendorLocksHeld = 0;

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
  // From here on the vendor holds our callbacks and may call them at any time, so the
  // library must never be unmapped under them.
  PinModule();
  VendorInstance = createInstance(&record);
  if (VendorInstance == 0) Diagnostics.VendorNoInstance();
}

VendorLockGuard::VendorLockGuard(SectionLock& lock) : m_lock(lock) {
  m_lock.Lock();
  ++t_vendorLocksHeld;
}

VendorLockGuard::VendorLockGuard(SectionLock& lock, Adopt) : m_lock(lock) { ++t_vendorLocksHeld; }

VendorLockGuard::~VendorLockGuard() {
  --t_vendorLocksHeld;
  m_lock.Unlock();
}

bool VendorLockGuard::InsideVendorCall() { return t_vendorLocksHeld > 0; }

int CZiDidiRera::OnHqLogin(const char* /*source*/, CUIData& message) {
  bool loggedIn = false;
  {
    VendorLockGuard guard(LoginLock);
    LoginParams.DeepCopyFrom(message);
    loggedIn = LoginAndRestore(true);
  }
  RunPendingReconnects();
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

// Made inside a vendor call under LoginLock or SubscriptionLock, the callback is only
// counted: the log is written to once this thread has let those locks go.
void CZiDidiRera::OnVendorReconnect() {
  if (VendorLockGuard::InsideVendorCall()) {
    CallbacksToLog.fetch_add(1);
  } else {
    Diagnostics.ConnectionCallback();
  }
  ReconnectPending.store(true);
  RunPendingReconnects();
}

void CZiDidiRera::LogDeferredCallbacks() {
  for (int32_t n = CallbacksToLog.exchange(0); n > 0; --n) Diagnostics.ConnectionCallback();
}

void CZiDidiRera::RunPendingReconnects() {
  // Inside a vendor call of this thread's: it runs here once the call is done.
  if (VendorLockGuard::InsideVendorCall()) return;
  LogDeferredCallbacks();
  for (int round = 0; round < kMaxReconnectRounds && ReconnectPending.load(); ++round) {
    // Another thread logs in: it runs what is pending when its login ends, since this
    // was asked for before it lets go of the lock.
    if (!LoginLock.TryLock()) return;
    {
      VendorLockGuard guard(LoginLock, VendorLockGuard::Adopt());
      if (ReconnectPending.exchange(false)) LoginAndRestore(false);
    }
    LogDeferredCallbacks();
  }
}

void CZiDidiRera::LoginIfIdle() {
  if (!LoginLock.TryLock()) return;  // the login in progress answers for this one
  {
    VendorLockGuard guard(LoginLock, VendorLockGuard::Adopt());
    LoginAndRestore(false);
  }
  RunPendingReconnects();
}

bool CZiDidiRera::LoginVendor() {
  // Whatever the outcome, this attempt answers the connection callbacks made so far.
  struct AnswerCallbacks {
    std::atomic<bool>& pending;
    ~AnswerCallbacks() { pending.store(false); }
  } answer{ReconnectPending};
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
        registerAddr(VendorInstance, group, endpoint.c_str(), tds::kVendorPort);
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
  void* result = login(VendorInstance, settings.account.c_str(), settings.password.c_str());
  int32_t status = -1;
  if (result != nullptr) {
    std::memcpy(&status, result, sizeof status);
    FreeVendorResult(result);
  }
  const bool loggedIn = result != nullptr && status >= 0;
  SetLoginState(loggedIn);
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
  return freeMem == nullptr ? -1 : freeMem(result);
}
