// The faults of libtds that reach into its callers: connection callbacks from inside
// TdsLogin and TdsSubScribe, slow logins, a second push thread, and what "pause", "reset"
// and "stop" wait for on every thread that makes callbacks.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/simulator/sim_test_util.h"

namespace simtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string FirstCodes(TdsHandle instance, const char* market, size_t n) {
  const std::vector<std::string> codes = CodesOf(instance, market);
  std::string list = "(";
  for (size_t i = 0; i < n && i < codes.size(); ++i) list += (i ? "," : "") + codes[i];
  return list + ")";
}

// Runs `call` on a thread of its own; false (and the thread left behind) when it has not
// returned within a few seconds, so that a hang fails the test instead of stalling it.
bool ReturnsSoon(std::function<void()> call) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([call, done] {
    call();
    done->store(true);
  });
  if (!WaitFor([&] { return done->load(); })) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

// A callback that holds its thread until released.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  void Hold() {
    entered = true;
    while (!released) std::this_thread::sleep_for(milliseconds(1));
  }
};

using SimInsideCallTest = CSimTest;

TEST_F(SimInsideCallTest, LoginAndSubscribeCallBackOnTheCallersThreadBeforeReturning) {
  RegisterEndpoint();
  const TdsHandle instance = m_instance;
  auto seen = std::make_shared<TdsSimInstanceInfo>();
  Recorder().SetOnConnection([instance, seen] { *seen = State(instance); });

  ASSERT_EQ(0, TdsSimControl("login-callback 1"));
  ASSERT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(1, Recorder().Connections());
  EXPECT_EQ(1, seen->logged_in) << "the callback came before the login was done";
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, "wrong"));
  EXPECT_EQ(2, Recorder().Connections()) << "a refused login calls back as well";

  ASSERT_EQ(0, TdsSimControl("login-callback 0"));
  ASSERT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  ASSERT_EQ(0, TdsSimControl("subscribe-callback 1"));
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  EXPECT_EQ(3, Recorder().Connections());
  EXPECT_EQ(1, seen->subscribed) << "the callback came before the subscription was made";

  const std::set<std::thread::id> caller = {std::this_thread::get_id()};
  EXPECT_EQ(caller, Recorder().Threads());
  const TdsSimCounters counters = Stats();
  EXPECT_EQ(3, counters.inside_callbacks);
  EXPECT_EQ(3, counters.connection_callbacks);
}

TEST_F(SimInsideCallTest, CallsBackOnEveryNthCallCountedFromTheCommand) {
  LogIn();
  const struct {
    const char* command;
    bool login;  // else TdsSubScribe
    int calls;
    int64_t callbacks;
  } cases[] = {
      {"login-callback 0", true, 4, 0},         {"login-callback 1", true, 3, 3},
      {"login-callback 3", true, 7, 2},         {"subscribe-callback 2", false, 5, 2},
      {"subscribe-callback 1000", false, 5, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, TdsSimControl("login-callback 0"));
    ASSERT_EQ(0, TdsSimControl("subscribe-callback 0"));
    ASSERT_EQ(0, TdsSimControl(c.command));
    const int64_t before = Recorder().Connections();
    for (int i = 0; i < c.calls; ++i) {
      if (c.login) {
        EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
      } else {
        EXPECT_EQ(0, Subscribe("USHA", "(600000)"));
      }
    }
    EXPECT_EQ(c.callbacks, Recorder().Connections() - before) << c.command;
  }
}

// Calls made from inside a callback that a call made never call back, so a client that
// logs in and resubscribes from the callback sees one callback per outside call, also
// with every call calling back. Calls from the service thread's callbacks do call back.
TEST_F(SimInsideCallTest, ACallbackThatLogsInAndSubscribesAgainDoesNotRecurse) {
  ReconnectLikeThePlugin();
  ASSERT_EQ(0, TdsSimControl("reconnect 0"));
  ASSERT_EQ(0, TdsSimControl("login-callback 1"));
  ASSERT_EQ(0, TdsSimControl("subscribe-callback 1"));
  LogIn();
  EXPECT_EQ(1, Recorder().Connections());
  EXPECT_EQ(2, Stats().login_calls);
  EXPECT_EQ(1, Stats().subscribe_calls);
  ASSERT_EQ(0, Subscribe("USZA", "(000001)"));
  EXPECT_EQ(2, Recorder().Connections());
  const std::set<std::thread::id> caller = {std::this_thread::get_id()};
  EXPECT_EQ(caller, Recorder().Threads());

  // The drop's callback, then one inside its login and one inside its subscription.
  ASSERT_EQ(1, TdsSimControl("drop"));
  ASSERT_TRUE(WaitFor([] { return Recorder().Connections() == 5; }));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(5, Recorder().Connections());
  EXPECT_EQ(1, State(m_instance).logged_in);
  const TdsSimCounters counters = Stats();
  EXPECT_EQ(4, counters.inside_callbacks);
  EXPECT_EQ(6, counters.login_calls);
  EXPECT_EQ(6, counters.subscribe_calls);
  EXPECT_EQ(2u, Recorder().Threads().size());
}

class SimInsideCallEnvironmentTest : public SimInsideCallTest {
 protected:
  void SetUpEnvironment() override {
    SetEnv("TDS_SIM_LOGIN_CALLBACK", "2");
    SetEnv("TDS_SIM_SUBSCRIBE_CALLBACK", "1");
    SetEnv("TDS_SIM_LOGIN_DELAY_MS", "200");
  }
};

TEST_F(SimInsideCallEnvironmentTest, TakesTheFaultsFromTheEnvironment) {
  RegisterEndpoint();
  for (int i = 0; i < 2; ++i) {
    const auto start = steady_clock::now();
    ASSERT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
    EXPECT_GE(steady_clock::now() - start, milliseconds(200)) << i;
    EXPECT_EQ(i, Recorder().Connections()) << i;
  }
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  EXPECT_EQ(2, Recorder().Connections());
}

// The login waits with nothing of the library held: every other call, "pause" among
// them, answers meanwhile.
TEST_F(SimInsideCallTest, ASlowLoginHoldsUpNoOtherCall) {
  LogIn();
  ASSERT_EQ(0, TdsSimControl("login-delay 1500"));
  std::atomic<bool> done{false};
  const auto start = steady_clock::now();
  std::thread login([&] {
    EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
    done = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(0, Subscribe("USHA", "(600000)"));
  int32_t count = 0;
  EXPECT_EQ(0, TdsFreeMem(TdsGetTickStock(m_instance, "USHA", "(600000)", &count)));
  EXPECT_EQ(1, count);
  EXPECT_EQ(1, State(m_instance).logged_in);
  Pause();
  EXPECT_FALSE(done.load()) << "the other calls waited for the login";
  login.join();
  EXPECT_GE(steady_clock::now() - start, milliseconds(1500));
  EXPECT_EQ(2, Stats().logins);
}

TEST_F(SimInsideCallTest, ASecondThreadPushesTheSameAndOtherInstrumentsAtOnce) {
  LogIn();
  const std::string list = FirstCodes(m_instance, "USHA", 20);
  ASSERT_EQ(0, Subscribe("USHA", list.c_str()));
  // Slow callbacks, so that those of the two threads overlap.
  Recorder().SetOnPush([] { std::this_thread::sleep_for(milliseconds(3)); });
  ASSERT_EQ(0, TdsSimControl("second-rate 2000"));
  const auto threadsPerInstrument = [] {
    std::map<std::string, std::set<std::thread::id>> threads;
    for (const PushedRecord& record : Recorder().Records())
      threads[record.code].insert(record.thread);
    return threads;
  };
  ASSERT_TRUE(WaitFor([&] {
    const auto threads = threadsPerInstrument();
    if (threads.size() < 20 || Recorder().PushesAtOnce() < 2) return false;
    for (const auto& entry : threads) {
      if (entry.second.size() < 2) return false;
    }
    return true;
  }));
  Pause();
  std::set<std::thread::id> pushers;
  for (const auto& entry : threadsPerInstrument())
    pushers.insert(entry.second.begin(), entry.second.end());
  EXPECT_EQ(2u, pushers.size());
  EXPECT_EQ(0u, pushers.count(std::this_thread::get_id()));
  const TdsSimCounters counters = Stats();
  EXPECT_EQ(counters.records_pushed, static_cast<int64_t>(Recorder().RecordCount()));
  EXPECT_EQ(counters.pushes, Recorder().Pushes());
  EXPECT_GT(counters.second_pushes, 0);
  EXPECT_LT(counters.second_pushes, counters.pushes);
  EXPECT_EQ(0, Recorder().BadCalls());
  EXPECT_LE(Recorder().MaxBatch(), 100);

  ASSERT_EQ(0, TdsSimControl("second-rate 0"));
  Recorder().ClearRecords();
  Resume();
  ASSERT_TRUE(WaitFor([] { return Recorder().RecordCount() >= 100; }));
  std::set<std::thread::id> after;
  for (const auto& entry : threadsPerInstrument())
    after.insert(entry.second.begin(), entry.second.end());
  EXPECT_EQ(1u, after.size()) << "the second thread pushed at rate 0";
}

// A callback held on another thread: inside TdsLogin on the caller's thread, or a push of
// the second thread. The command returns only once the callback did, and nothing the
// command ends is called afterwards.
struct WaitCase {
  const char* command;
  bool insideLogin;  // else a push of the second thread
};

// Names the case in the test's name only, not as the bytes of the struct.
void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.command << (c.insideLogin ? " inside a login" : " on the second thread");
}

class SimWaitTest : public CSimTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SimWaitTest, CommandWaitsForACallbackOnAnotherThread) {
  const WaitCase& c = GetParam();
  LogIn();
  auto gate = std::make_shared<Gate>();
  std::thread caller;
  if (c.insideLogin) {
    ASSERT_EQ(0, TdsSimControl("login-callback 1"));
    Recorder().SetOnConnection([gate] { gate->Hold(); });
    caller = std::thread([this] { LoginStatus(m_instance, kAccount, kPassword); });
  } else {
    ASSERT_EQ(0, TdsSimControl("rate 0"));
    ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
    Recorder().SetOnPush([gate] { gate->Hold(); });
    ASSERT_EQ(0, TdsSimControl("second-rate 1000"));
  }
  if (!WaitFor([&] { return gate->entered.load(); })) {
    gate->released = true;
    if (caller.joinable()) caller.join();
    FAIL() << "no callback came";
  }
  std::atomic<bool> returned{false};
  std::thread control([&] {
    EXPECT_EQ(0, TdsSimControl(c.command));
    returned = true;
  });
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(returned.load()) << "returned while a callback was running";
  Recorder().SetOnConnection(nullptr);
  Recorder().SetOnPush(nullptr);
  gate->released = true;
  control.join();
  if (caller.joinable()) caller.join();

  const int64_t pushes = Recorder().Pushes();
  const int64_t connections = Recorder().Connections();
  if (c.insideLogin && std::string(c.command) == "stop") {
    EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));  // no callback after "stop"
  }
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(pushes, Recorder().Pushes());
  EXPECT_EQ(connections, Recorder().Connections());
}

INSTANTIATE_TEST_SUITE_P(EveryThread, SimWaitTest,
                         ::testing::Values(WaitCase{"pause", true}, WaitCase{"reset", true},
                                           WaitCase{"stop", true}, WaitCase{"pause", false},
                                           WaitCase{"reset", false}, WaitCase{"stop", false}),
                         [](const ::testing::TestParamInfo<WaitCase>& param) {
                           return std::string(param.param.command) +
                                  (param.param.insideLogin ? "InsideLogin" : "OnSecondThread");
                         });

// From inside a callback, here one inside TdsLogin while the second thread pushes, the
// commands cannot wait for callbacks: they return at once, and after "stop" no thread
// calls back.
TEST_F(SimInsideCallTest, CommandsFromACallbackInsideLoginReturnAtOnce) {
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", FirstCodes(m_instance, "USHA", 20).c_str()));
  ASSERT_EQ(0, TdsSimControl("second-rate 2000"));
  ASSERT_TRUE(WaitFor([] { return Stats().second_pushes > 10; }));
  ASSERT_EQ(0, TdsSimControl("login-callback 1"));
  Recorder().SetOnConnection([] {
    EXPECT_EQ(0, TdsSimControl("pause"));
    EXPECT_EQ(0, TdsSimControl("resume"));
    EXPECT_EQ(0, TdsSimControl("stop"));
  });
  const TdsHandle instance = m_instance;
  ASSERT_TRUE(ReturnsSoon([instance] { LoginStatus(instance, kAccount, kPassword); }));
  Recorder().SetOnConnection(nullptr);
  std::this_thread::sleep_for(milliseconds(100));  // a push already running ends
  const int64_t pushes = Recorder().Pushes();
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(pushes, Recorder().Pushes());
  EXPECT_EQ(1, Recorder().Connections());
}

}  // namespace
}  // namespace simtest
