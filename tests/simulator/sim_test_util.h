// Helpers for the tests of libtds: environment, a recorder of the callbacks the library
// makes, and a fixture with a fresh instance of the library's state per test.
//
// The recorder is shared by the test thread and the library's service thread; every
// member takes its lock. It is never destroyed: on Windows the service thread still runs
// while the program's statics are torn down at exit.
#ifndef ZIDIDIRERA_TESTS_SIMULATOR_SIM_TEST_UTIL_H_
#define ZIDIDIRERA_TESTS_SIMULATOR_SIM_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator/tds_sim.h"
#include "tests/support/env.h"
#include "vendor/tds_records.h"
#include "vendor/vendor_api.h"

namespace simtest {

inline constexpr const char* kAccount = "sim-account";
inline constexpr const char* kPassword = "sim-secret";

using testsupport::SetEnv;
using testsupport::UnsetEnv;

// The fixture runs this both before and after each test, so neither the shell's settings nor those
// of an earlier test reach the library. A variable that a test sets but that is absent from this
// list would leak into the tests after it.
inline void ClearSimEnv() {
  for (const char* name :
       {"TDS_SIM_ACCOUNT", "TDS_SIM_PASSWORD", "TDS_SIM_SEED", "TDS_SIM_RATE",
        "TDS_SIM_DROP_EVERY_MS", "TDS_SIM_REFUSE", "TDS_SIM_RECONNECT_MS", "TDS_SIM_LOGIN_DELAY_MS",
        "TDS_SIM_LOGIN_CALLBACK", "TDS_SIM_SUBSCRIBE_CALLBACK", "TDS_SIM_SECOND_RATE",
        "TDS_SIM_SUBSCRIBE_DELAY_MS", "TDS_SIM_SNAPSHOT_DELAY_MS", "TDS_SIM_FREE_CALLBACK"}) {
    UnsetEnv(name);
  }
}

// Polls `done` until it holds or `timeout` passes.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  // The deadline is looked at only after `done` has answered false, so a condition that already
  // holds succeeds even with a zero timeout. A slow `done` can stretch the wait past the timeout,
  // as it is never interrupted.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Uses EXPECT because the ASSERT macros need a function that returns void. A failed call is
// reported and the test goes on with whatever is in the struct, which starts zeroed.
inline TdsSimCounters Stats() {
  TdsSimCounters counters{};
  EXPECT_EQ(0, TdsSimStats(&counters));
  return counters;
}

inline TdsSimInstanceInfo State(TdsHandle instance) {
  TdsSimInstanceInfo info{};
  EXPECT_EQ(1, TdsSimInstanceState(instance, &info));
  return info;
}

// The codes of a code-list text "(c1,c2,...)".
inline std::vector<std::string> SplitCodes(const std::string& text) {
  std::vector<std::string> codes;
  // Without this check, `size() - 2` below would wrap around for a text shorter than its two
  // brackets.
  if (text.size() < 2) return codes;
  std::string code;
  // The brackets are dropped by position and not checked. "(a,,b)" gives "a", "" and "b", while
  // "()" gives no code at all.
  for (char c : text.substr(1, text.size() - 2)) {
    if (c == ',') {
      codes.push_back(code);
      code.clear();
    } else {
      code += c;
    }
  }
  // The last code has no comma after it to push it. A trailing comma adds no empty code, so "(a,)"
  // gives just "a".
  if (!code.empty()) codes.push_back(code);
  return codes;
}

inline std::vector<std::string> CodesOf(TdsHandle instance, const char* market) {
  int32_t count = 0;
  const char* text = TdsGetCodelist(instance, market, &count);
  // A null list reads as an empty one, so callers that need codes have to check the size. The
  // number of codes comes from the text, not from `count`.
  return text ? SplitCodes(text) : std::vector<std::string>();
}

// A 0-or-more status of a login through the library, the result released.
inline int32_t LoginStatus(TdsHandle instance, const char* account, const char* password) {
  void* result = TdsLogin(instance, account, password);
  // A null result gets a value of its own, so that a test can tell it from a refused login, which
  // gives -1.
  if (result == nullptr) return -100;
  // The status is copied out first because the result must not be read once TdsFreeMem has
  // released it.
  const int32_t status = static_cast<const TdsLoginResult*>(result)->status;
  EXPECT_EQ(0, TdsFreeMem(result));
  return status;
}

// Owns copies of the record's fields and bytes, so it stays valid after the push callback has
// returned and the library reuses its buffer.
struct PushedRecord {
  std::string market;
  std::string code;
  std::vector<unsigned char> bytes;
  std::thread::id thread;  // that made the push callback
};

// Counts and copies what each callback brings while holding the lock, then runs the test's action
// with the lock released. Getters return copies, so a test can go through a result while pushes
// continue.
class CRecorder {
 public:
  // Also drops both actions. It keeps m_pushesRunning, since a callback still running will
  // decrement it and a reset to 0 would then leave it at -1; m_instance stays until SetInstance
  // replaces it.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
    m_pushes = 0;
    m_maxBatch = 0;
    m_badCalls = 0;
    m_threads.clear();
    m_connections = 0;
    m_connectionTimes.clear();
    m_onConnection = nullptr;
    m_onPush = nullptr;
    m_pushesAtOnce = 0;
  }

  void OnPush(int32_t instance, const void* records, int32_t count, intptr_t last) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The push counts as running until its action has ended, so a slow action makes overlaps
      // visible. If one thread is inside a callback when another enters, the second raises the
      // running count to 2 and the peak with it.
      m_pushesAtOnce = std::max(m_pushesAtOnce, ++m_pushesRunning);
      ++m_pushes;
      m_threads.insert(std::this_thread::get_id());
      // A malformed call is only counted here, on the library's thread; tests check BadCalls()
      // themselves. It still counts as a push.
      if (instance != m_instance || records == nullptr || count <= 0 || last != 0) ++m_badCalls;
      if (count > m_maxBatch) m_maxBatch = count;
      const auto* bytes = static_cast<const unsigned char*>(records);
      for (int32_t i = 0; bytes != nullptr && i < count; ++i)
        Keep(bytes + static_cast<size_t>(i) * tds::push::kSize);
      // The action is copied under the lock and called outside it. It may therefore use the
      // recorder, whose mutex is not recursive, and may block without stalling the test thread.
      // Replacing the action does not stop a copy already taken.
      action = m_onPush;
    }
    if (action) action();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_pushesRunning;
  }

  // The count goes up before the action runs, so Connections() includes a callback whose action is
  // still busy. A test that waits for a count can't take it as proof that the action has finished.
  void OnConnection() {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_connections;
      m_threads.insert(std::this_thread::get_id());
      m_connectionTimes.push_back(std::chrono::steady_clock::now());
      action = m_onConnection;
    }
    if (action) action();
  }

  void SetInstance(TdsHandle instance) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_instance = instance;
  }
  void SetOnConnection(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onConnection = std::move(action);
  }
  void SetOnPush(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onPush = std::move(action);
  }

  std::vector<PushedRecord> Records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
  }
  // Leaves the counters, peaks and thread ids alone, so after this RecordCount() no longer matches
  // the library's total of pushed records.
  void ClearRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
  }
  size_t RecordCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
  }
  // Records received for `market` and `code`.
  size_t CountOf(const std::string& market, const std::string& code) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const PushedRecord& record : m_records)
      n += record.market == market && record.code == code;
    return n;
  }
  // Keys have the form "600000.USHA", each one once however many records came.
  std::set<std::string> Instruments() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<std::string> keys;
    for (const PushedRecord& record : m_records) keys.insert(record.code + "." + record.market);
    return keys;
  }
  int64_t Pushes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushes;
  }
  // The most push callbacks that were running at one time.
  int PushesAtOnce() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushesAtOnce;
  }
  int32_t MaxBatch() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxBatch;
  }
  int64_t BadCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badCalls;
  }
  // Holds the threads of push and connection callbacks together. To tell the pushing threads
  // apart, use the thread kept in each record.
  std::set<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }
  int64_t Connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
  }
  std::vector<std::chrono::steady_clock::time_point> ConnectionTimes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionTimes;
  }

 private:
  // The caller holds m_mutex and guarantees kSize readable bytes. It must run on the callback's
  // own thread, whose id is stored with the record.
  void Keep(const unsigned char* record) {
    m_records.push_back(PushedRecord{
        tds::ReadText(record, tds::push::kMarket), tds::ReadText(record, tds::push::kCode),
        std::vector<unsigned char>(record, record + tds::push::kSize), std::this_thread::get_id()});
  }

  mutable std::mutex m_mutex;
  TdsHandle m_instance = 0;
  std::vector<PushedRecord> m_records;
  int64_t m_pushes = 0;
  int m_pushesRunning = 0;
  int m_pushesAtOnce = 0;
  int32_t m_maxBatch = 0;
  int64_t m_badCalls = 0;
  std::set<std::thread::id> m_threads;
  int64_t m_connections = 0;
  std::vector<std::chrono::steady_clock::time_point> m_connectionTimes;
  std::function<void()> m_onConnection;
  std::function<void()> m_onPush;
};

// The first call may come from any thread: the language makes the initialisation of a local static
// happen once, with other threads waiting for it.
inline CRecorder& Recorder() {
  static CRecorder* const recorder = new CRecorder();
  return *recorder;
}

// The library's slots hold plain function pointers with no room for an object, which is why the
// callbacks reach the recorder through Recorder().
inline int TDS_CALL RecordPush(int32_t instance, const void* records, int32_t count,
                               intptr_t last) {
  Recorder().OnPush(instance, records, count, last);
  return 0;
}

inline int TDS_CALL RecordConnection() {
  Recorder().OnConnection();
  return 0;
}

inline int TDS_CALL Noop() { return 0; }

inline VendorInitRecord MakeInit(const char* version = "2.0.7") {
  VendorInitRecord init;
  std::memset(&init, 0, sizeof init);
  // strncpy fills the rest of the field with zeros, but a version as long as the field is stored
  // without a terminator.
  std::strncpy(init.version, version, sizeof init.version);
  init.value1 = 3;
  init.value2 = 5000;
  // Every slot gets the do-nothing callback first and the special slots are set afterwards; the
  // other way round this loop would overwrite the recorder's callbacks.
  for (TdsCallbackSlot& slot : init.slots) slot = reinterpret_cast<TdsCallbackSlot>(&Noop);
  init.slots[kTdsUnusedSlot] = nullptr;
  init.slots[kTdsConnectionSlot] = reinterpret_cast<TdsCallbackSlot>(&RecordConnection);
  init.slots[kTdsPushSlot] = reinterpret_cast<TdsCallbackSlot>(&RecordPush);
  return init;
}

// A fresh library state and one instance with the recorder's callbacks. Tests that need
// settings from the environment set them in SetUpEnvironment.
class CSimTest : public ::testing::Test {
 protected:
  // The order matters. The environment is settled before the reset and the creation of the
  // instance, and the recorder is cleared after the reset, which waits for running callbacks, so
  // that no late callback of an earlier test is counted in this one.
  void SetUp() override {
    ClearSimEnv();
    SetUpEnvironment();
    ASSERT_EQ(0, TdsSimControl("reset"));
    Recorder().Clear();
    const VendorInitRecord init = MakeInit();
    m_instance = TdsCreateInstance(&init);
    ASSERT_NE(0, m_instance);
    Recorder().SetInstance(m_instance);
  }

  // The reset comes first so that no callback is still using an action when the recorder drops it.
  void TearDown() override {
    EXPECT_EQ(0, TdsSimControl("reset"));
    Recorder().Clear();
    ClearSimEnv();
  }

  virtual void SetUpEnvironment() {}

  void RegisterEndpoint() {
    ASSERT_EQ(0, TdsRegisterAddr(m_instance, "USH", "quotes.example.net", 8603));
  }

  // A failed ASSERT leaves only the helper it stands in, so the login is tried even if the
  // registration failed, and the test body continues after a failed login.
  void LogIn() {
    RegisterEndpoint();
    ASSERT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  }

  // Returns the library's status unchecked, for tests that expect a refusal. Unsubscribe sends the
  // same request with 4 in place of the 3.
  int Subscribe(const char* market, const char* codes) {
    return TdsSubScribe(m_instance, 6, 3, market, codes);
  }
  int Unsubscribe(const char* market, const char* codes) {
    return TdsSubScribe(m_instance, 6, 4, market, codes);
  }

  // Log in again and resubscribe from inside the connection callback, as the plug-in does.
  void ReconnectLikeThePlugin() {
    // The handle is captured by value so that the action, which may run on the service thread,
    // doesn't touch the fixture.
    const TdsHandle instance = m_instance;
    Recorder().SetOnConnection([instance] {
      // After a failed login nothing is subscribed and nothing is retried here; the next
      // connection callback makes the next attempt.
      if (LoginStatus(instance, kAccount, kPassword) == 0) {
        TdsSubScribe(instance, 2, 3, "USHA", "(600000)");
      }
    });
  }

  // Pushes stop and no push callback is running when this returns.
  static void Pause() { ASSERT_EQ(0, TdsSimControl("pause")); }
  static void Resume() { ASSERT_EQ(0, TdsSimControl("resume")); }

  TdsHandle m_instance = 0;
};

}  // namespace simtest

#endif  // ZIDIDIRERA_TESTS_SIMULATOR_SIM_TEST_UTIL_H_
