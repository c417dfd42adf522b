// The plug-in's entry, lifecycle and dispatch, seen from the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"

namespace {

using testsupport::AttachRecordingHost;
using testsupport::FakeVendor;
using testsupport::RecordingHost;

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeVendor::Get().Install(); }
};

TEST_F(FrameTest, CreatePluginHandsOutProcedureAndStoresName) {
  PluginMessageProc proc = nullptr;
  const char* stored = create_plugin("alpha", &RecordingHost::Send, &proc, nullptr);
  ASSERT_NE(proc, nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "alpha");
}

TEST_F(FrameTest, SecondCreatePluginReplacesNameKeepsInstanceAndProcedure) {
  PluginMessageProc first = nullptr, second = nullptr;
  create_plugin("alpha", &RecordingHost::Send, &first, nullptr);
  CZiDidiRera* instance = &CZiDidiRera::GetInstance();
  create_plugin("beta", &RecordingHost::Send, &second, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(instance, &CZiDidiRera::GetInstance());
  CUIData response;
  CZiDidiRera::GetInstance().SendToHost(&response);
  ASSERT_EQ(RecordingHost::Get().Names().size(), 1u);
  EXPECT_EQ(RecordingHost::Get().Names()[0], "beta");
}

TEST_F(FrameTest, SendToHostBeforeCreatePluginDropsTheResponse) {
  CUIData response;
  EXPECT_EQ(CZiDidiRera::GetInstance().SendToHost(&response), -1);
  EXPECT_TRUE(RecordingHost::Get().Responses().empty());
}

TEST_F(FrameTest, NullArgumentsAreIgnored) {
  PluginMessageProc proc = AttachRecordingHost("alpha");
  EXPECT_STREQ(create_plugin(nullptr, nullptr, nullptr, nullptr), "alpha");
  EXPECT_EQ(proc(nullptr, nullptr), 0);
  CUIData response;
  EXPECT_EQ(CZiDidiRera::GetInstance().SendToHost(&response), 0);  // host still attached
}

// Message types that have no handler: nothing runs, and the host still gets 0.
TEST_F(FrameTest, UnknownMessageTypesRunNoHandler) {
  PluginMessageProc proc = AttachRecordingHost();
  const struct {
    const char* type;  // null: no "msg_type" key
  } cases[] = {{nullptr}, {""}, {"MSG_HQ_LOGIN"}, {"msg_hq_login "}, {"Msg_Hq_Send_Datafeed"}};
  for (const auto& c : cases) {
    CUIData message = testsupport::LoginMessage();
    if (c.type) {
      message.SetData("msg_type", c.type);
    } else {
      message.RemoveData("msg_type");
    }
    EXPECT_EQ(proc("src", &message), 0) << (c.type ? c.type : "<absent>");
    EXPECT_EQ(CZiDidiRera::GetInstance().OnHostMessage("src", message), -1)
        << (c.type ? c.type : "<absent>");
  }
  EXPECT_TRUE(FakeVendor::Get().CallsOf(tds::kLogin).empty());
}

TEST_F(FrameTest, FirstGetInstanceFromTwoThreadsBuildsOneInstance) {
  std::atomic<bool> go{false};
  CZiDidiRera* seen[2] = {nullptr, nullptr};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      while (!go.load()) {
      }
      seen[i] = &CZiDidiRera::GetInstance();
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(FakeVendor::Get().CallsOf(tds::kCreateInstance).size(), 1u);
}

TEST_F(FrameTest, InitRecordCarriesVersionIntegersAndCallbacks) {
  CZiDidiRera::GetInstance();
  VendorInitRecord init = FakeVendor::Get().InitRecord();
  EXPECT_STREQ(init.version, "2.0.7");
  for (char c : init.text) EXPECT_EQ(c, 0);
  EXPECT_EQ(init.value1, 3);
  EXPECT_EQ(init.value2, 5000);
  EXPECT_EQ(init.slots[kTdsUnusedSlot], nullptr);
  for (int slot : {0, 1, 3, 5, 6}) {
    ASSERT_NE(init.slots[slot], nullptr);
    EXPECT_EQ(reinterpret_cast<TdsCallback>(init.slots[slot])(), 0) << slot;
  }
  EXPECT_NE(init.slots[kTdsConnectionSlot], nullptr);
  EXPECT_NE(init.slots[kTdsPushSlot], nullptr);
}

TEST(FrameWithoutVendorTest, StartsAndRefusesEveryDatafeedRequest) {
  FakeVendor::Get().Install(/*libraryPresent=*/false);
  PluginMessageProc proc = AttachRecordingHost();
  ASSERT_NE(proc, nullptr);
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  EXPECT_FALSE(CZiDidiReraAccess::HasVendor(plugin));
  CUIData login = testsupport::LoginMessage();
  EXPECT_EQ(plugin.OnHostMessage("src", login), -1);
  for (int reqType :
       {zididirera::kReqTickSnapshot, zididirera::kReqSubscribe, zididirera::kReqUnsubscribe}) {
    CUIData request = testsupport::DatafeedMessage(reqType, "600000:17", "c1");
    EXPECT_EQ(plugin.OnHostMessage("src", request), -1) << reqType;
  }
  EXPECT_TRUE(FakeVendor::Get().Calls().empty());
}

TEST(FrameWithoutVendorTest, MissingCreateInstanceLeavesNoInstance) {
  FakeVendor::Get().Install();
  FakeVendor::Get().Remove(tds::kCreateInstance);
  AttachRecordingHost();
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  EXPECT_FALSE(CZiDidiReraAccess::HasVendor(plugin));
  CUIData request = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1");
  EXPECT_EQ(plugin.OnHostMessage("src", request), -1);
}

// A host may end the process while the plug-in is inside its callback: from inside that
// callback, on the host's thread (a snapshot answer) or on the response thread (a pushed
// quote), or from its main thread while the callback on the response thread waits for
// that thread (as a blocking hand-over to a user interface's thread does). The
// instance's destruction at exit must wait neither for the very call that is ending the
// process nor for good for a call that waits on it.
enum class Ending { kInsideOnHostThread, kInsideOnResponseThread, kMainWhileCallbackWaits };

// For a test that ends its process: a watchdog that ends it with 99 should that hang, and
// the plug-in logged in, with 600000 subscribed for client c1 and cached by a snapshot
// (pushes write into the cached row); `withLog`, with its diagnostics log at debug, whose
// writer thread then runs to the end.
PluginMessageProc StartWithASubscribedInstrument(const char* hostName, bool withLog) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(99);
  }).detach();
  FakeVendor& vendor = FakeVendor::Get();
  vendor.Install();
  if (withLog) {
    testsupport::WriteSettings(testsupport::ValidSettingsText() + "[diagnostics]\nlog = " +
                               ::testing::TempDir() + "zdr-frame-exit.log\nlevel = debug\n");
  }
  std::vector<unsigned char> snapshot;
  testsupport::AppendSnapshot(snapshot, testsupport::MakeSnapshotValues("USHA", "600000", 1));
  vendor.SetSnapshot("USHA", snapshot, 1);
  PluginMessageProc proc = AttachRecordingHost(hostName);
  for (CUIData message :
       {testsupport::LoginMessage(),
        testsupport::DatafeedMessage(zididirera::kReqSubscribe, "600000:17", "c1"),
        testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1")}) {
    proc("src", &message);
  }
  return proc;
}

// A pushed quote of 600000, which the response thread stores and flushes to the host.
void PushAQuote() {
  std::vector<unsigned char> push;
  testsupport::AppendPush(push, testsupport::MakePushValues("USHA", "600000", 2));
  FakeVendor::Get().Push(push, 1);
}

int ExitFromCallback(const char*, CUIData*) { std::exit(3); }

std::atomic<bool> g_callbackWaiting{false};
int WaitForTheMainThread(const char*, CUIData*) {
  g_callbackWaiting = true;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // it never answers
}

void EndProcessWithTheHostCallbackRunning(Ending ending, bool withLog) {
  PluginMessageProc proc = StartWithASubscribedInstrument("exiting-host", withLog);
  const bool exitsInside = ending != Ending::kMainWhileCallbackWaits;
  create_plugin("exiting-host", exitsInside ? &ExitFromCallback : &WaitForTheMainThread, &proc,
                nullptr);
  if (ending == Ending::kInsideOnHostThread) {
    CUIData request = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, "600000:17", "c1");
    proc("src", &request);
    std::_Exit(98);  // the callback was never called
  }
  PushAQuote();
  for (int waited = 0; waited < 100 && !g_callbackWaiting; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // or the flush exits first
  }
  if (!g_callbackWaiting) std::_Exit(98);
  std::exit(3);
}

TEST(FrameExitTest, ExitWithTheHostCallbackRunningEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    Ending ending;
    const char* name;
  } cases[] = {{Ending::kInsideOnHostThread, "inside, host thread"},
               {Ending::kInsideOnResponseThread, "inside, response thread"},
               {Ending::kMainWhileCallbackWaits, "main thread, callback waiting for it"}};
  for (const auto& c : cases) {
    for (bool withLog : {false, true}) {
      EXPECT_EXIT(EndProcessWithTheHostCallbackRunning(c.ending, withLog),
                  ::testing::ExitedWithCode(3), "")
          << c.name << (withLog ? ", with a log" : "");
    }
  }
}

// Where threads are not joined at unload (Windows), the process's end stops every other
// thread wherever it was, before the library's destructors run: one stopped inside the
// SDK's block pool never lets go of the pool's lock. A thread suspended while it holds
// that lock stands in for it here; the end must not wait for it.
unsigned ChurnPooledBlocks(void*) {
  for (;;) {
    CUIData container;  // a pooled storage, taken and released
    container.SetData("k", 1);
  }
}

// A release on a thread of its own, which the test waits for.
struct Release {
  CUIData* container = new CUIData;
  std::atomic<bool> ready{false}, go{false}, done{false};
};

void EndProcessWhileAStoppedThreadHoldsThePoolLock(bool withLog) {
  StartWithASubscribedInstrument("ending-host", withLog);
  PushAQuote();  // a response that the response thread keeps to the end

  platform::ThreadHandle churn = platform::BeginThread(&ChurnPooledBlocks, nullptr);
  if (churn == nullptr) std::_Exit(97);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // Made ready before the churning thread stops, since taking a block may need the
    // lock it holds; left to the process should the release never finish.
    auto* release = new Release;
    release->container->SetData("k", 1);
    std::thread([release] {
      release->ready = true;
      while (!release->go) std::this_thread::yield();
      delete release->container;
      release->done = true;
    }).detach();
    while (!release->ready) std::this_thread::yield();
    platform::SuspendThread(churn);
    release->go = true;
    for (int waited = 0; waited < 200 && !release->done; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!release->done) std::exit(0);  // caught holding the lock, stopped for good
    platform::ResumeThread(churn);
    delete release;  // its thread is done with it
  }
  std::_Exit(96);  // never caught holding the lock
}

TEST(FrameExitTest, ProcessEndDoesNotWaitForAPoolLockOfAStoppedThread) {
  if (platform::CanJoinThreadsDuringUnload()) {
    GTEST_SKIP() << "here the library's threads run on through the process's end";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool withLog : {false, true}) {
    EXPECT_EXIT(EndProcessWhileAStoppedThreadHoldsThePoolLock(withLog),
                ::testing::ExitedWithCode(0), "")
        << (withLog ? "with a log" : "");
  }
}

// A host may attach again from inside its own callback (the lock around the host call is
// re-entrant for that). The name handed to that very call must stay as it was until the
// call returns, whether the new name needs more room than the old one or less.
std::string g_renameTo;
std::string g_nameSeenAfterRename;

int RenameFromInsideTheCallback(const char* pluginName, CUIData*) {
  create_plugin(g_renameTo.c_str(), &RecordingHost::Send, nullptr, nullptr);
  g_nameSeenAfterRename = pluginName;
  return 0;
}

TEST_F(FrameTest, NameOfACallStaysAsItWasWhenTheCallbackRenamesThePlugin) {
  const std::string first = "first-name-beyond-short-text";
  for (const std::string& renameTo :
       {first + "-and-then-some-more-to-need-new-room", std::string("short")}) {
    SCOPED_TRACE(renameTo);
    g_renameTo = renameTo;
    create_plugin(first.c_str(), &RenameFromInsideTheCallback, nullptr, nullptr);
    CUIData response;
    EXPECT_EQ(CZiDidiRera::GetInstance().SendToHost(&response), 0);
    EXPECT_EQ(g_nameSeenAfterRename, first);
    EXPECT_STREQ(create_plugin(nullptr, nullptr, nullptr, nullptr), renameTo.c_str());
    CZiDidiRera::GetInstance().SendToHost(&response);
    ASSERT_FALSE(RecordingHost::Get().Names().empty());
    EXPECT_EQ(RecordingHost::Get().Names().back(), renameTo);
  }
}

}  // namespace
