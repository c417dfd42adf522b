// A scripted vendor and a recording host around the one CZiDidiRera of a test process.
//
// Every test case runs in a process of its own (one CTest test each), so the instance a
// case builds starts fresh. Install the harness before the first GetInstance.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_PLUGIN_HARNESS_H_
#define ZIDIDIRERA_TESTS_SUPPORT_PLUGIN_HARNESS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "norvale/norvale_base.h"
#include "platform/thread_annotations.h"
#include "plugin/zididirera.h"
#include "quotes/push.h"
#include "tests/support/deadline.h"
#include "tests/support/messages.h"
#include "tests/support/recording_host.h"
#include "vendor/vendor_api.h"
#include "vendor/vendor_seam.h"

// Reaches the instance's private state for assertions.
struct CZiDidiReraAccess {
  static std::map<std::string, std::set<std::string>> Subscriptions(CZiDidiRera& z)
      NO_THREAD_SAFETY_ANALYSIS {
    SectionGuard guard(z.SubscriptionLock);
    std::map<std::string, std::set<std::string>> subscriptions;
    for (const auto& [key, subscribers] : z.SubscriptionMap) {
      auto& names = subscriptions[key];
      for (const std::string* name : subscribers) names.insert(*name);
    }
    return subscriptions;
  }
  // Each cached instrument's row as the pushes left it.
  static std::map<std::string, CDataTable> Cache(CZiDidiRera& z) NO_THREAD_SAFETY_ANALYSIS {
    SectionGuard guard(z.SubscriptionLock);
    std::map<std::string, CDataTable> rows;
    z.PushSources.ForEach([&](const std::string& key, const CThreadDatafeed::CSource& source) {
      CDataTable row;
      if (source.CurrentRow(row, &quotes::WritePushRow)) rows[key] = row;
    });
    return rows;
  }
  static std::map<std::string, std::string> CodeLists(CZiDidiRera& z) {
    return z.CurrentCodeLists()->CodeListMap;
  }
  static std::string ResolveMarket(CZiDidiRera& z, std::string& code) {
    return z.ResolveMarket(code);
  }
  // Members the host reaches only through messages.
  static CodeMarketMap BuildCodeMarketMap(CZiDidiRera& z, const std::string& codeText) {
    return z.BuildCodeMarketMap(codeText);
  }
  static void ResubscribeAll(CZiDidiRera& z) { z.ResubscribeAll(); }
  static void BuildTickSnapshot(CZiDidiRera& z, const void* records, const int32_t* count,
                                CUIData& message) {
    z.BuildTickSnapshot(records, count, message);
  }
  static void InitQuoteTable(CZiDidiRera& z, CDataTable& table) { z.InitQuoteTable(table); }
  static int FreeVendorResult(CZiDidiRera& z, void* result) { return z.FreeVendorResult(result); }
  static std::set<std::string> SplitCodeList(const std::string& list) {
    return CZiDidiRera::SplitCodeList(list);
  }
  static CodeMarketMap BuildResubscribeLists(
      const std::map<std::string, std::set<std::string>>& subscriptions) {
    return CZiDidiRera::BuildResubscribeLists(subscriptions);
  }
  static bool HasVendor(CZiDidiRera& z) {
    return z.VendorModule != nullptr && z.VendorInstance != 0;
  }
  static CUIData LoginParams(CZiDidiRera& z) NO_THREAD_SAFETY_ANALYSIS {
    SectionGuard guard(z.LoginLock);
    return z.LoginParams;
  }
  static diagnostics::CDiagnostics& Diagnostics(CZiDidiRera& z) { return z.Diagnostics; }
  static void AddFigures(CZiDidiRera& z, diagnostics::CFigures& figures) { z.AddFigures(figures); }
};

namespace testsupport {

// One call the plug-in made into the vendor.
struct VendorCall {
  std::string function;
  std::vector<std::string> args;
};

// The scripted vendor library; its functions record every call.
class FakeVendor {
 public:
  static FakeVendor& Get();

  // Installs every function (or none, when the library is to be absent) and points the
  // plug-in's settings at a valid file of this test.
  void Install(bool libraryPresent = true);
  void Remove(const std::string& function);

  // Script. Guarded by the vendor's own mutex; safe to change between calls.
  void SetLoginStatus(int32_t status);  // status of the login result
  void SetLoginResultNull(bool null);   // TdsLogin returns null
  void SetCodeList(const std::string& market, const std::string& text);
  void SetCodeListNull(const std::string& market, bool null);
  void SetSnapshot(const std::string& market, std::vector<unsigned char> records, int32_t count);
  void SetSnapshotNullWithCount(const std::string& market, int32_t count);
  // What the vendor does inside its own functions, on the caller's thread, before it
  // answers: call back, take its time. Outside the vendor's mutex.
  void SetInsideLogin(std::function<void()> action);
  void SetInsideSubscribe(std::function<void()> action);
  void SetInsideSnapshot(std::function<void()> action);  // inside TdsGetTickStock
  void SetInsideFree(std::function<void()> action);      // inside TdsFreeMem
  void SetLoginDelayMs(int delayMs);

  std::vector<VendorCall> Calls();
  std::vector<VendorCall> CallsOf(const std::string& function);
  void ClearCalls();
  int FreedCount();

  // Calls back into the plug-in as the library would.
  int Reconnect();
  int Push(const std::vector<unsigned char>& records, int32_t count);
  int PushRaw(const void* records, int32_t count);
  VendorInitRecord InitRecord();

  // Internals used by the fake functions.
  void Record(const std::string& function, std::vector<std::string> args);
  struct Answer {
    std::vector<unsigned char> records;
    int32_t count = 0;
    bool null = false;
  };
  std::mutex mutex;
  int32_t loginStatus = 0;
  bool loginNull = false;
  std::map<std::string, std::string> codeLists;
  std::set<std::string> nullCodeLists;
  std::map<std::string, Answer> snapshots;
  std::vector<VendorCall> calls;
  int freed = 0;
  std::function<void()> insideLogin, insideSubscribe, insideSnapshot, insideFree;
  int loginDelayMs = 0;
  VendorInitRecord init{};
  vendor::FakeLibrary library;

 private:
  FakeVendor() = default;
};

// Writes a settings file for this test process and points the plug-in at it.
std::string WriteSettings(const std::string& text);
std::string ValidSettingsText();

// Installs the scripted vendor when a fixture is built, before its members can reach
// the instance, with the settings `settings` and what `script` changes of the vendor;
// derive a fixture from it first.
struct VendorInstalled {
  explicit VendorInstalled(const std::string& settings = ValidSettingsText(),
                           const std::function<void(FakeVendor&)>& script = {}) {
    FakeVendor::Get().Install();
    WriteSettings(settings);
    if (script) script(FakeVendor::Get());
  }
};

// Attaches the recording host through create_plugin and returns the message procedure.
PluginMessageProc AttachRecordingHost(const char* name = "test-host");

// True while this thread runs a function of the scripted vendor: a test that makes the
// plug-in's allocations fail leaves the vendor's own alone.
bool InsideFakeVendor();

// The plug-in of a test with the scripted vendor and the recording host attached: the
// fixture of the tests that drive it through its messages. LogIn sends msg_hq_login;
// LoggedInTest does so in its SetUp.
class PluginTest : public VendorInstalled, public ::testing::Test {
 protected:
  PluginTest() = default;
  // The instance built with these settings and this vendor (see VendorInstalled).
  explicit PluginTest(const std::string& settings,
                      const std::function<void(FakeVendor&)>& script = {})
      : VendorInstalled(settings, script) {}
  void SetUp() override { AttachRecordingHost(); }
  // Logs in and forgets the vendor calls made so far.
  CZiDidiRera& LogIn() {
    CUIData login = LoginMessage();
    EXPECT_EQ(plugin.OnHostMessage("src", login), 0);
    vendor.ClearCalls();
    return plugin;
  }
  int Send(long reqType, const std::string& codes, const std::string& from,
           const std::string& id = "req-1") {
    CUIData message = DatafeedMessage(reqType, codes, from, id);
    return plugin.OnHostMessage("src", message);
  }
  FakeVendor& vendor = FakeVendor::Get();
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
};

class LoggedInTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    LogIn();
  }
};

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_PLUGIN_HARNESS_H_
