// The connection to the vendor: loading the library, logging in, and logging in again
// when the library reports a new connection.
//
// Logins come from the host's thread (msg_hq_login, snapshot requests) and from the
// library's connection callback; LoginLock runs them one at a time and guards
// LoginParams and the code lists that a login fetches.
#include <cstring>

#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "vendor/markets.h"
#include "vendor/settings.h"
#include "vendor/vendor_seam.h"

int TDS_CALL OnVendorPushCallback(int32_t, const void* records, int32_t count, intptr_t reserved);

int TDS_CALL VendorNoopCallback() { return 0; }

int TDS_CALL OnVendorConnectionCallback() {
  GateHold hold;
  if (!hold) return 0;
  try {
    CZiDidiRera::GetInstance().OnVendorReconnect();
  } catch (...) {
    // Nothing thrown reaches the vendor's thread.
  }
  return 0;
}

namespace {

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
  if (platform::PinModuleOf(&g_callbackGate)) ModulePinned = true;
  VendorInstance = createInstance(&record);
}

int CZiDidiRera::OnHqLogin(const char* /*source*/, CUIData& message) {
  {
    SectionGuard guard(LoginLock);
    LoginParams.DeepCopyFrom(message);
    if (!LoginVendor()) return -1;
    FetchCodeLists();
  }
  // A vendor that lost the connection forgets what it pushed; when the host's login is
  // the one that restores the session, the connection callback that would resubscribe
  // may never come again.
  ResubscribeAll();
  return 0;
}

bool CZiDidiRera::LoginVendor() {
  SectionGuard guard(LoginLock);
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

void CZiDidiRera::OnVendorReconnect() {
  if (LoginVendor()) ResubscribeAll();
}

int CZiDidiRera::FreeVendorResult(void* result) {
  auto freeMem = FindVendorFunction<TdsFreeMemFn>(tds::kFreeMem);
  return freeMem == nullptr ? -1 : freeMem(result);
}
