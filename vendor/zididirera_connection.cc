// The connection to the vendor: loading the library, logging in, and logging in again
// when the library reports a new connection.
//
// Logins come from the host's thread (msg_hq_login, snapshot requests) and from the
// library's connection callback; LoginLock runs them one at a time and guards
// LoginParams. Only msg_hq_login waits for a login in progress: the connection callback
// leaves its login to the thread that holds LoginLock, and a snapshot request goes on
// without one.
#include <cstring>

#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "vendor/markets.h"
#include "vendor/settings.h"
#include "vendor/vendor_seam.h"

int TDS_CALL OnVendorPushCallback(int32_t, const void* records, int32_t count, intptr_t reserved);

int TDS_CALL VendorNoopCallback() { return 0; }

int TDS_CALL OnVendorConnectionCallback() {
  return ThroughGate(0, [] {
    CZiDidiRera::GetInstance().OnVendorReconnect();
    return 0;
  });
}

namespace {

// Locks held through VendorLockGuard by this thread.
thread_local int t_vendorLocksHeld = 0;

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
  VendorModule = vendor::OpenLibrary();
  if (VendorModule == nullptr) return;
  VendorInitRecord record;
  FillInitRecord(record);
  auto createInstance = FindVendorFunction<TdsCreateInstanceFn>(tds::kCreateInstance);
  if (createInstance == nullptr) return;
  // From here on the vendor holds our callbacks and may call them at any time, so the
  // library must never be unmapped under them.
  PinModule();
  VendorInstance = createInstance(&record);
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

void CZiDidiRera::OnVendorReconnect() {
  ReconnectPending.store(true);
  RunPendingReconnects();
}

void CZiDidiRera::RunPendingReconnects() {
  for (int round = 0; round < kMaxReconnectRounds && ReconnectPending.load(); ++round) {
    // Inside a vendor call of this thread's: it runs here once the call is done.
    if (VendorLockGuard::InsideVendorCall()) return;
    // Another thread logs in: it runs what is pending when its login ends, since this
    // was asked for before it lets go of the lock.
    if (!LoginLock.TryLock()) return;
    VendorLockGuard guard(LoginLock, VendorLockGuard::Adopt());
    if (ReconnectPending.exchange(false)) LoginAndRestore(false);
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
  if (LoginParams.GetDataString("passport").empty() ||
      LoginParams.GetDataString("username").empty()) {
    return false;
  }
  vendor::VendorSettings settings;
  if (vendor::LoadVendorSettings(vendor::SettingsPath(), settings) != vendor::SettingsResult::kOk) {
    return false;
  }
  if (auto registerAddr = FindVendorFunction<TdsRegisterAddrFn>(tds::kRegisterAddr)) {
    for (const char* group : markets::kGroups) {
      for (const std::string& endpoint : settings.endpoints) {
        registerAddr(VendorInstance, group, endpoint.c_str(), tds::kVendorPort);
      }
    }
  }
  auto login = FindVendorFunction<TdsLoginFn>(tds::kLogin);
  if (login == nullptr) return false;
  void* result = login(VendorInstance, settings.account.c_str(), settings.password.c_str());
  int32_t status = -1;
  if (result != nullptr) {
    std::memcpy(&status, result, sizeof status);
    FreeVendorResult(result);
  }
  const bool loggedIn = result != nullptr && status >= 0;
  SetLoginState(loggedIn);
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
