/*
 * Plays the vendor library from a script: Install fills the library table with the Fake functions,
 * which record each call and answer from the fields of the one FakeVendor. Setters and fakes share
 * that state under one mutex, released while a scripted action runs. Reconnect and Push go the
 * other way, through the callback slots that FakeCreateInstance saved, so they reach the plug-in
 * only after it has created its instance.
 */
#include "tests/support/plugin_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "vendor/settings.h"

namespace testsupport {
namespace {

// A depth per thread, not a flag: a scripted action may lead into a second fake on the same
// thread, and the inner return must not clear the outer one's mark.
thread_local int t_insideVendor = 0;

// Marks a scripted vendor function's run on this thread.
struct VendorScope {
  VendorScope() { ++t_insideVendor; }
  ~VendorScope() { --t_insideVendor; }
};

// Building a std::string from null is undefined, and the marker lets a test tell null from an
// empty argument.
std::string Text(const char* text) { return text ? text : "<null>"; }

// Every answer the fake hands out is one byte block, released by FakeFreeMem.
void* NewBlock(const void* bytes, std::size_t size) {
  auto* block = new unsigned char[size + 1];
  // The source may be null when size is 0, as for the empty snapshot answer, so the copy is
  // skipped then.
  if (size > 0) std::memcpy(block, bytes, size);
  return block;
}

TdsHandle TDS_CALL FakeCreateInstance(const VendorInitRecord* init) {
  VendorScope scope;
  FakeVendor& v = FakeVendor::Get();
  std::lock_guard<std::mutex> lock(v.mutex);
  std::memcpy(&v.init, init, sizeof v.init);
  // Appends directly because Record would lock the mutex already held here, and std::mutex is not
  // recursive.
  v.calls.push_back({tds::kCreateInstance, {}});
  // PushRaw passes the same 7 to the push callback, so the two must change together.
  return 7;
}

int TDS_CALL FakeRegisterAddr(TdsHandle instance, const char* group, const char* host,
                              int32_t port) {
  VendorScope scope;
  FakeVendor::Get().Record(tds::kRegisterAddr, {std::to_string(instance), Text(group), Text(host),
                                                std::to_string(port)});
  return 0;
}

// The scripted action of the vendor inside one of its functions, run outside its mutex.
void RunInside(FakeVendor& v, std::function<void()> FakeVendor::*action, int delayMs = 0) {
  std::function<void()> run;
  {
    std::lock_guard<std::mutex> lock(v.mutex);
    // Copied under the lock and run without it, so the action may itself call setters or Calls,
    // and another thread may replace the script while it runs.
    run = v.*action;
  }
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  if (run) run();
}

void* TDS_CALL FakeLogin(TdsHandle instance, const char* account, const char* password) {
  VendorScope scope;
  FakeVendor& v = FakeVendor::Get();
  // Recorded before the delay and the action, so a test can see in Calls that a login is under
  // way.
  v.Record(tds::kLogin, {std::to_string(instance), Text(account), Text(password)});
  int delayMs = 0;
  {
    std::lock_guard<std::mutex> lock(v.mutex);
    delayMs = v.loginDelayMs;
  }
  RunInside(v, &FakeVendor::insideLogin, delayMs);
  // The answer is read only after the action, so an action that calls SetLoginStatus or
  // SetLoginResultNull decides the result of this very login.
  std::lock_guard<std::mutex> lock(v.mutex);
  if (v.loginNull) return nullptr;
  return NewBlock(&v.loginStatus, sizeof v.loginStatus);
}

const char* TDS_CALL FakeGetCodelist(TdsHandle instance, const char* market, int32_t* count) {
  VendorScope scope;
  FakeVendor& v = FakeVendor::Get();
  // Records the value the caller left in count before the call, or -99 for a null pointer.
  v.Record(tds::kGetCodelist,
           {std::to_string(instance), Text(market), std::to_string(count ? *count : -99)});
  std::lock_guard<std::mutex> lock(v.mutex);
  // Null wins over a text set for the same market; SetCodeListNull with false brings that text
  // back.
  if (v.nullCodeLists.count(Text(market))) return nullptr;
  auto it = v.codeLists.find(Text(market));
  // The text stays owned by the script and is no NewBlock allocation, so it must not go to
  // FakeFreeMem. An unknown market gets an empty text, not null.
  return it == v.codeLists.end() ? "" : it->second.c_str();
}

int TDS_CALL FakeSubScribe(TdsHandle instance, int32_t mode1, int32_t mode2, const char* market,
                           const char* codes) {
  VendorScope scope;
  FakeVendor::Get().Record(tds::kSubScribe, {std::to_string(instance), std::to_string(mode1),
                                             std::to_string(mode2), Text(market), Text(codes)});
  RunInside(FakeVendor::Get(), &FakeVendor::insideSubscribe);
  return 0;
}

void* TDS_CALL FakeGetTickStock(TdsHandle instance, const char* market, const char* codes,
                                int32_t* count) {
  VendorScope scope;
  FakeVendor& v = FakeVendor::Get();
  v.Record(tds::kGetTickStock, {std::to_string(instance), Text(market), Text(codes),
                                std::to_string(count ? *count : -99)});
  RunInside(v, &FakeVendor::insideSnapshot);
  std::lock_guard<std::mutex> lock(v.mutex);
  // Looked up after the action, so a SetSnapshot made inside it already applies to this answer.
  auto it = v.snapshots.find(Text(market));
  if (it == v.snapshots.end()) {
    *count = 0;
    return NewBlock(nullptr, 0);  // an empty answer still has an address to release
  }
  *count = it->second.count;
  // The count is written before this return, so SetSnapshotNullWithCount with 3 gives the caller a
  // count of 3 together with a null result.
  if (it->second.null) return nullptr;
  return NewBlock(it->second.records.data(), it->second.records.size());
}

int TDS_CALL FakeFreeMem(void* memory) {
  VendorScope scope;
  FakeVendor& v = FakeVendor::Get();
  v.Record(tds::kFreeMem, {});
  RunInside(v, &FakeVendor::insideFree);
  std::lock_guard<std::mutex> lock(v.mutex);
  // Counted after the action, so FreedCount read inside it leaves this block out. Releasing null
  // counts as well, though delete[] then does nothing.
  ++v.freed;
  delete[] static_cast<unsigned char*>(memory);
  return 0;
}

}  // namespace

FakeVendor& FakeVendor::Get() {
  // Never destroyed, so threads still running at process exit find it intact.
  static FakeVendor* vendor = new FakeVendor();
  return *vendor;
}

void FakeVendor::Install(bool libraryPresent) {
  // The functions below are set in either case; only this flag tells an absent library from a
  // present one.
  library.present = libraryPresent;
  library.Set(tds::kCreateInstance, &FakeCreateInstance);
  library.Set(tds::kRegisterAddr, &FakeRegisterAddr);
  library.Set(tds::kLogin, &FakeLogin);
  library.Set(tds::kGetCodelist, &FakeGetCodelist);
  library.Set(tds::kSubScribe, &FakeSubScribe);
  library.Set(tds::kGetTickStock, &FakeGetTickStock);
  library.Set(tds::kFreeMem, &FakeFreeMem);
  vendor::InstallFakeLibrary(&library);
  WriteSettings(ValidSettingsText());
}

// The library table is not guarded by the mutex, so change it before other threads can reach the
// vendor.
void FakeVendor::Remove(const std::string& function) { library.functions.erase(function); }

void FakeVendor::SetLoginStatus(int32_t status) {
  std::lock_guard<std::mutex> lock(mutex);
  loginStatus = status;
}

void FakeVendor::SetLoginResultNull(bool null) {
  std::lock_guard<std::mutex> lock(mutex);
  loginNull = null;
}

void FakeVendor::SetCodeList(const std::string& market, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex);
  codeLists[market] = text;
}

void FakeVendor::SetCodeListNull(const std::string& market, bool null) {
  std::lock_guard<std::mutex> lock(mutex);
  if (null) {
    nullCodeLists.insert(market);
  } else {
    nullCodeLists.erase(market);
  }
}

void FakeVendor::SetSnapshot(const std::string& market, std::vector<unsigned char> records,
                             int32_t count) {
  std::lock_guard<std::mutex> lock(mutex);
  // Replaces the market's whole answer, null flag included, so it also undoes an earlier
  // SetSnapshotNullWithCount.
  snapshots[market] = Answer{std::move(records), count, false};
}

void FakeVendor::SetSnapshotNullWithCount(const std::string& market, int32_t count) {
  std::lock_guard<std::mutex> lock(mutex);
  snapshots[market] = Answer{{}, count, true};
}

void FakeVendor::SetInsideLogin(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex);
  insideLogin = std::move(action);
}

void FakeVendor::SetInsideSubscribe(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex);
  insideSubscribe = std::move(action);
}

void FakeVendor::SetInsideSnapshot(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex);
  insideSnapshot = std::move(action);
}

void FakeVendor::SetInsideFree(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex);
  insideFree = std::move(action);
}

void FakeVendor::SetLoginDelayMs(int delayMs) {
  std::lock_guard<std::mutex> lock(mutex);
  loginDelayMs = delayMs;
}

std::vector<VendorCall> FakeVendor::Calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

std::vector<VendorCall> FakeVendor::CallsOf(const std::string& function) {
  std::vector<VendorCall> selected;
  // Calls returns a copy, so the filter runs without the lock and keeps the order of the calls.
  for (VendorCall& call : Calls()) {
    if (call.function == function) selected.push_back(call);
  }
  return selected;
}

void FakeVendor::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.clear();
}

int FakeVendor::FreedCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return freed;
}

void FakeVendor::Record(const std::string& function, std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back({function, std::move(args)});
}

VendorInitRecord FakeVendor::InitRecord() {
  std::lock_guard<std::mutex> lock(mutex);
  return init;
}

int FakeVendor::Reconnect() {
  // InitRecord hands out a copy and releases the mutex, so the callback can enter the fakes again.
  // The record starts zeroed: before FakeCreateInstance has run the slot is null and the result is
  // -99.
  auto callback = reinterpret_cast<TdsCallback>(InitRecord().slots[kTdsConnectionSlot]);
  return callback ? callback() : -99;
}

int FakeVendor::Push(const std::vector<unsigned char>& records, int32_t count) {
  // The count is passed on as given, not derived from the buffer's size, so a test can announce a
  // count that does not fit the records.
  return PushRaw(records.data(), count);
}

int FakeVendor::PushRaw(const void* records, int32_t count) {
  auto callback = reinterpret_cast<TdsPushCallback>(InitRecord().slots[kTdsPushSlot]);
  return callback ? callback(7, records, count, 0) : -99;
}

std::string ValidSettingsText() {
  return "[vendor]\n"
         "account = acct\n"
         "password = secret\n"
         "endpoint1 = quotes.example.net\n"
         "endpoint2 = 192.0.2.10\n"
         "endpoint3 = 192.0.2.11\n";
}

std::string WriteSettings(const std::string& text) {
  // Null when no test is running; the file is then named after "x".
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "x";
  for (char& c : name) {
    // Names of parameterized tests contain slashes, which would be read as directories: "A/B.C/0"
    // becomes "A_B.C_0".
    if (c == '/' || c == '\\') c = '_';
  }
  const std::string path = ::testing::TempDir() + "zdr-" + name + ".ini";
  // Binary mode keeps the line ends exactly as given on Windows too.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file != nullptr) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  vendor::SetSettingsPathForTesting(path);
  return path;
}

bool InsideFakeVendor() { return t_insideVendor > 0; }

PluginMessageProc AttachRecordingHost(const char* name) {
  // Stays null, and is returned so, when create_plugin does not fill it in.
  PluginMessageProc proc = nullptr;
  create_plugin(name, &RecordingHost::Send, &proc, nullptr);
  return proc;
}

}  // namespace testsupport
