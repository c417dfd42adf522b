// Faults and control of libtds: drops, reconnect callbacks, refusals, reset, commands.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/simulator/sim_test_util.h"

namespace simtest {
namespace {

using std::chrono::milliseconds;

// Injects faults into the simulated libtds through text commands to TdsSimControl and checks how
// logins, subscriptions and callbacks recover. A typical test logs in, subscribes, waits for
// pushes, causes a drop or refusal, and then compares what the recorder saw with the instance
// state and the counters. Callbacks arrive on other threads, so events that must happen are
// awaited with WaitFor, while events that must not happen are given a fixed sleep to show up. The
// derived fixtures change one setting through the environment instead of a command.
class SimFaultTest : public CSimTest {
 protected:
  // Counts the records held by the recorder, old ones included. To prove that pushes have resumed,
  // call ClearRecords first, otherwise records from before the fault satisfy the wait at once.
  static bool Received(const char* market, const char* code, size_t n = 3) {
    return WaitFor([&] { return Recorder().CountOf(market, code) >= n; });
  }
};

TEST_F(SimFaultTest, DropForgetsSubscriptionsAndCallsBackFromItsOwnThread) {
  // With 0 the callback comes once per drop and is not repeated, so the exact count of 1 below
  // holds however long the test takes.
  ASSERT_EQ(0, TdsSimControl("reconnect 0"));
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  ASSERT_TRUE(Received("USHA", "600000"));
  // The result is 1 with this one instance logged in; with nobody logged in the same command gives
  // 0.
  ASSERT_EQ(1, TdsSimControl("drop"));
  ASSERT_TRUE(WaitFor([] { return Recorder().Connections() == 1; }));
  // The recorder notes the threads its callbacks ran on. The test's own thread must not be among
  // them, although it issued the drop.
  EXPECT_EQ(0u, Recorder().Threads().count(std::this_thread::get_id()));
  const TdsSimInstanceInfo dropped = State(m_instance);
  EXPECT_EQ(0, dropped.logged_in);
  EXPECT_EQ(1, dropped.awaiting_reconnect);
  EXPECT_EQ(0, dropped.subscribed);
  EXPECT_EQ(1, Stats().drops);

  // Pushes in flight were delivered before the callback; none follow it.
  Recorder().ClearRecords();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(0u, Recorder().RecordCount());
  // A new login ends the wait for a reconnect but does not bring back subscriptions, which is why
  // the next sleep must still see no records.
  ASSERT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(0, State(m_instance).awaiting_reconnect);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(0u, Recorder().RecordCount()) << "subscriptions survived the drop";
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  EXPECT_TRUE(Received("USHA", "600000"));
  EXPECT_EQ(1, Recorder().Connections());
}

TEST_F(SimFaultTest, LoginAndResubscribeFromInsideTheCallbackResumePushes) {
  ReconnectLikeThePlugin();
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  ASSERT_TRUE(Received("USHA", "600000"));
  ASSERT_EQ(1, TdsSimControl("drop"));
  ASSERT_TRUE(WaitFor([] { return Recorder().Connections() == 1; }));
  // Cleared after the callback was seen, so the three records awaited next are pushes made after
  // the drop.
  Recorder().ClearRecords();
  EXPECT_TRUE(Received("USHA", "600000"));
  const TdsSimInstanceInfo info = State(m_instance);
  EXPECT_EQ(1, info.logged_in);
  EXPECT_EQ(0, info.awaiting_reconnect);
  EXPECT_EQ(1, info.subscribed);
  EXPECT_EQ(1, Recorder().Connections());
}

TEST_F(SimFaultTest, CallbackRepeatsWhileLoginsAreRefused) {
  ReconnectLikeThePlugin();
  // The interval between repeated callbacks, in milliseconds; the gaps measured below are checked
  // against it.
  ASSERT_EQ(0, TdsSimControl("reconnect 200"));
  LogIn();
  // Set after LogIn, which would otherwise use up one of the two refusals.
  ASSERT_EQ(0, TdsSimControl("refuse 2"));
  ASSERT_EQ(1, TdsSimControl("drop"));
  ASSERT_TRUE(WaitFor([this] { return State(m_instance).logged_in == 1; }));
  // Longer than two intervals of 200 ms, so a callback that wrongly followed the successful login
  // would appear in the list.
  std::this_thread::sleep_for(milliseconds(500));
  const std::vector<std::chrono::steady_clock::time_point> times = Recorder().ConnectionTimes();
  // The logins made in the first and second callback are refused and the third succeeds: three
  // callbacks, two gaps, two refused logins.
  ASSERT_EQ(3u, times.size());
  for (size_t i = 1; i < times.size(); ++i) {
    const auto gap = std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]).count();
    // The lower bound leaves 50 ms of tolerance under the 200 ms set; the upper one is wide to
    // allow for a slow machine.
    EXPECT_GE(gap, 150) << i;
    EXPECT_LE(gap, 3000) << i;
  }
  EXPECT_EQ(2, Stats().refused_logins);
  // The test itself has not subscribed, so these records come from the subscription made inside
  // the callback.
  EXPECT_TRUE(Received("USHA", "600000"));
}

// A client that logs in again before the callback still gets it, so that it learns its
// subscriptions are gone. Inside a push callback the service thread is busy, so the
// login surely comes first.
TEST_F(SimFaultTest, DropIsNotifiedAlsoAfterAnEarlyLogin) {
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  // Allocated once and not deleted, so a push callback on another thread cannot outlive it. The
  // values are 0 for not started, 1 for in progress, 2 for drop and login both done, 3 for a
  // failure.
  static std::atomic<int>* const dropped = new std::atomic<int>(0);
  // The static survives a repeated run of the test in one process, so it must be set back.
  dropped->store(0);
  const TdsHandle instance = m_instance;
  Recorder().SetOnPush([instance] {
    // Only the first push causes the drop. A later push would also overwrite the final 2 with 1,
    // so the check for 2 fails if pushes go on after the drop.
    if (dropped->exchange(1) != 0) return;
    dropped->store(
        TdsSimControl("drop") == 1 && LoginStatus(instance, kAccount, kPassword) == 0 ? 2 : 3);
  });
  ASSERT_TRUE(WaitFor([] { return Recorder().Connections() == 1; }));
  EXPECT_EQ(2, dropped->load());
  EXPECT_EQ(1, State(instance).logged_in);
  EXPECT_EQ(0, State(instance).subscribed);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(1, Recorder().Connections());
}

class SimNoReconnectTest : public SimFaultTest {
 protected:
  // Gives the simulator the same value as the command "reconnect 0", but through its environment.
  void SetUpEnvironment() override { SetEnv("TDS_SIM_RECONNECT_MS", "0"); }
};

TEST_F(SimNoReconnectTest, CallsBackOnceWhenReconnectIsOff) {
  ReconnectLikeThePlugin();
  LogIn();
  // The login inside the one callback must fail. Had it succeeded, the absence of a second
  // callback would prove nothing about the setting.
  ASSERT_EQ(0, TdsSimControl("refuse 1"));
  ASSERT_EQ(1, TdsSimControl("drop"));
  ASSERT_TRUE(WaitFor([] { return Recorder().Connections() == 1; }));
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(1, Recorder().Connections());
  EXPECT_EQ(0, State(m_instance).logged_in);
  // The instance stays in this state, logged out and waiting, since no further callback comes to
  // log it in.
  EXPECT_EQ(1, State(m_instance).awaiting_reconnect);
}

class SimPeriodicDropTest : public SimFaultTest {
 protected:
  // A drop every 200 ms without any command, so recovery has to work repeatedly.
  void SetUpEnvironment() override { SetEnv("TDS_SIM_DROP_EVERY_MS", "200"); }
};

TEST_F(SimPeriodicDropTest, DropsAgainAndAgain) {
  ReconnectLikeThePlugin();
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  // Three drops at 200 ms need a little over half a second; the limit of 10 seconds leaves room
  // for slow logins in between.
  ASSERT_TRUE(WaitFor([] { return Stats().drops >= 3; }, milliseconds(10000)));
  ASSERT_TRUE(WaitFor([] { return Recorder().Connections() >= 3; }));
  // Periodic drops must end first, or another one could undo the login and subscription while the
  // last checks run.
  ASSERT_EQ(0, TdsSimControl("drop-every 0"));
  ASSERT_TRUE(WaitFor([this] { return State(m_instance).logged_in == 1; }));
  Recorder().ClearRecords();
  EXPECT_TRUE(Received("USHA", "600000"));
}

TEST_F(SimFaultTest, DropWithNobodyLoggedInDoesNothing) {
  // Zero instances dropped means no callback is owed and no instance is marked as waiting.
  EXPECT_EQ(0, TdsSimControl("drop"));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(0, Recorder().Connections());
  EXPECT_EQ(0, State(m_instance).awaiting_reconnect);
}

TEST_F(SimFaultTest, ResetForgetsInstancesAndEndsTheirCallbacks) {
  ReconnectLikeThePlugin();
  ASSERT_EQ(0, TdsSimControl("reconnect 50"));
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  ASSERT_TRUE(Received("USHA", "600000"));
  // Enough refusals to keep the callback repeating every 50 ms for the whole test. Waiting for the
  // second one below proves that the repetition is running when "reset" comes.
  ASSERT_EQ(0, TdsSimControl("refuse 1000"));
  ASSERT_EQ(1, TdsSimControl("drop"));
  ASSERT_TRUE(WaitFor([] { return Recorder().Connections() >= 2; }));
  ASSERT_EQ(0, TdsSimControl("reset"));
  // Read after "reset" has returned, so callbacks made up to then are included and only later ones
  // would change the number.
  const int64_t connections = Recorder().Connections();
  Recorder().ClearRecords();
  // Six times the 50 ms interval, time enough for a surviving callback to show.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(connections, Recorder().Connections());
  EXPECT_EQ(0u, Recorder().RecordCount());
  TdsSimInstanceInfo info{};
  // The old handle is now unknown: the state query gives 0 and a login gives a null result, even
  // with the right account and password.
  EXPECT_EQ(0, TdsSimInstanceState(m_instance, &info));
  EXPECT_EQ(nullptr, TdsLogin(m_instance, kAccount, kPassword));
  EXPECT_EQ(0, Stats().instances);
}

// Limits are tried on both sides, as with rate, where 1000000 is accepted and 1000001 refused.
// Spaces and tabs around words are allowed, but extra words, fractions, capitals and numbers too
// large for 64 bits are not. The cases share one simulator and run in order, so a "pause" or
// "refuse 3" stays in force until the "reset" at the end.
TEST(SimControlTest, CommandsAreParsedStrictly) {
  const struct {
    const char* command;
    int result;
  } cases[] = {
      {"rate 0", 0},
      {"rate 1000000", 0},
      {"rate 1000001", -1},
      {"rate -1", -1},
      {"rate", -1},
      {"rate x", -1},
      {"rate 10 20", -1},
      {"rate 1.5", -1},
      {"  rate\t500  ", 0},
      {"refuse 3", 0},
      {"refuse off", 0},
      {"refuse on", -1},
      {"burst 5", 0},
      {"burst 5 200", 0},
      {"burst 0", -1},
      {"burst 1001", -1},
      {"burst 5 0", -1},
      {"burst 5 1 2", -1},
      {"drop-every 0", 0},
      {"drop-every 250", 0},
      {"reconnect 0", 0},
      {"reconnect -5", -1},
      {"login-delay 0", 0},
      {"login-delay 600000", 0},
      {"login-delay 600001", -1},
      {"subscribe-delay 600000", 0},
      {"subscribe-delay 600001", -1},
      {"snapshot-delay 0", 0},
      {"snapshot-delay -1", -1},
      {"free-callback 1", 0},
      {"free-callback", -1},
      {"push-max", 0},
      {"push-max 5", -1},
      {"login-callback 1", 0},
      {"login-callback", -1},
      {"login-callback off", -1},
      {"subscribe-callback 0", 0},
      {"subscribe-callback 1000000000", 0},
      {"subscribe-callback 1000000001", -1},
      {"second-rate 1000000", 0},
      {"second-rate 1000001", -1},
      {"second-rate 0", 0},
      {"pause", 0},
      {"resume", 0},
      {"pause now", -1},
      {"drop 1", -1},
      {"", -1},
      {"   ", -1},
      {"bogus", -1},
      {"RATE 5", -1},
      {"rate 99999999999999999999", -1},
      {"reset", 0},
  };
  // The command is printed in quotes so that the empty and the blank one can be told apart in a
  // failure.
  for (const auto& c : cases)
    EXPECT_EQ(c.result, TdsSimControl(c.command)) << "'" << c.command << "'";
  // Null arguments are refused with each function's own failure value: -1 for the command and the
  // counters, 0 for the two queries about an instance.
  EXPECT_EQ(-1, TdsSimControl(nullptr));
  EXPECT_EQ(-1, TdsSimStats(nullptr));
  EXPECT_EQ(0, TdsSimInstanceState(1, nullptr));
  EXPECT_EQ(0, TdsSimEndpoint(1, 0, nullptr));
}

// Each slow call on its own setting: the call it names takes that long, the others do
// not wait for it, and the setting is also taken from the environment at "reset".
TEST_F(SimFaultTest, EachSlowCallTakesItsOwnDelay) {
  using std::chrono::steady_clock;
  const struct {
    const char* command;
    const char* variable;
    std::size_t slowed;  // 0 login, 1 subscribe, 2 snapshot
  } cases[] = {
      {"login-delay 600", "TDS_SIM_LOGIN_DELAY_MS", 0},
      {"subscribe-delay 600", "TDS_SIM_SUBSCRIBE_DELAY_MS", 1},
      {"snapshot-delay 600", "TDS_SIM_SNAPSHOT_DELAY_MS", 2},
  };
  // Returns the three durations in the order login, subscribe, snapshot, so that the index matches
  // the field slowed. A steady clock is used because a change of the system time would distort the
  // measurement.
  const auto calls = [this] {
    std::vector<steady_clock::duration> took;
    auto start = steady_clock::now();
    EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
    took.push_back(steady_clock::now() - start);
    start = steady_clock::now();
    EXPECT_EQ(0, Subscribe("USHA", "(600000)"));
    took.push_back(steady_clock::now() - start);
    start = steady_clock::now();
    int32_t count = 0;
    EXPECT_EQ(0, TdsFreeMem(TdsGetTickStock(m_instance, "USHA", "(600000)", &count)));
    took.push_back(steady_clock::now() - start);
    return took;
  };
  for (const auto& c : cases) {
    for (bool fromEnvironment : {false, true}) {
      // The variable must be set before "reset", which reads it, and is removed straight after so
      // that later rounds do not inherit the delay.
      if (fromEnvironment) SetEnv(c.variable, "600");
      ASSERT_EQ(0, TdsSimControl("reset"));  // forgets the instance
      UnsetEnv(c.variable);
      const VendorInitRecord init = MakeInit();
      // The handle from before is dead after "reset", so the instance, the recorder's handle and
      // the login are all renewed in every round.
      m_instance = TdsCreateInstance(&init);
      Recorder().SetInstance(m_instance);
      LogIn();
      // Given after LogIn, so that the command slows only the measured calls. In the environment
      // round LogIn has already run with the delay, outside the measurement.
      if (!fromEnvironment) {
        ASSERT_EQ(0, TdsSimControl(c.command));
      }
      const std::vector<steady_clock::duration> took = calls();
      for (std::size_t call = 0; call < took.size(); ++call) {
        if (call == c.slowed) {
          EXPECT_GE(took[call], milliseconds(600)) << c.command << " call " << call;
        } else {
          // The calls not named must stay below the delay, which shows that the settings do not
          // leak into one another.
          EXPECT_LT(took[call], milliseconds(600)) << c.command << " call " << call;
        }
      }
    }
  }
  // The environment variables are gone by now, so this removes the last delay for the tests that
  // follow.
  ASSERT_EQ(0, TdsSimControl("reset"));
}

// Every Nth release of a login result calls the connection callback from another thread
// while the result is released, and returns once the callback has; other releases, and a
// release from inside that callback, call nothing.
TEST_F(SimFaultTest, AConnectionCallbackComesFromAnotherThreadWhileALoginResultIsReleased) {
  LogIn();
  ASSERT_EQ(0, TdsSimControl("free-callback 2"));
  // Starts at a value other than 0, so the check for 0 below fails if the callback did not run.
  std::atomic<int> freedInside{-2};
  Recorder().SetOnConnection([&] {
    // Long enough that a release which did not wait for the callback would return while
    // freedInside is still -2.
    std::this_thread::sleep_for(milliseconds(100));
    freedInside = TdsFreeMem(TdsLogin(m_instance, kAccount, kPassword));
  });
  int32_t count = 0;
  // Releasing a snapshot does not count towards the 2, and neither does the release in LogIn made
  // before the command. Otherwise the first login below would already bring the callback.
  EXPECT_EQ(0, TdsFreeMem(TdsGetTickStock(m_instance, "USHA", "(600000)", &count)));
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));  // the first: no callback
  EXPECT_EQ(0, Recorder().Connections());
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));  // the second
  EXPECT_EQ(1, Recorder().Connections()) << "the release returned before the callback";
  EXPECT_EQ(0, freedInside.load());
  EXPECT_EQ(0u, Recorder().Threads().count(std::this_thread::get_id()));
  const TdsSimCounters counters = Stats();
  EXPECT_EQ(1, counters.free_callbacks);
  // The callback on release counts as a connection callback as well, and the login released inside
  // it added no second one.
  EXPECT_EQ(1, counters.connection_callbacks);
  EXPECT_EQ(0, counters.bad_frees);
  EXPECT_EQ(0, counters.live_allocations);
}

// "push-max" tells the longest push callback since it was last asked.
TEST_F(SimFaultTest, PushMaxTellsTheLongestPushCallbackSinceItWasLastAsked) {
  LogIn();
  // Reading also clears the maximum, so this discards whatever was measured earlier.
  ASSERT_EQ(0, TdsSimControl("push-max"));
  std::atomic<bool> slow{true};
  Recorder().SetOnPush([&] {
    if (slow.load()) std::this_thread::sleep_for(milliseconds(60));
  });
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  ASSERT_TRUE(Received("USHA", "600000", 2));
  // With pushes paused, no callback runs between the two readings below. The first gives at least
  // the 60 ms slept, and the second gives 0 because the first cleared it.
  Pause();
  EXPECT_GE(TdsSimControl("push-max"), 60);
  slow = false;
  EXPECT_EQ(0, TdsSimControl("push-max"));
}

// "stop" from inside a push callback ends the callbacks there: the rest of the round
// the service thread had collected is not delivered.
TEST_F(SimFaultTest, StopFromACallbackEndsTheCallbacksAtOnce) {
  LogIn();
  ASSERT_EQ(0, TdsSimControl("rate 100000"));  // about ten batches of 100 a round
  // Static, so that the lambda needs no capture and holds no reference to a local of this test
  // while the service thread may still call it.
  static std::atomic<bool> stopped{false};
  static std::atomic<int> after_stop{0};
  Recorder().SetOnPush([] {
    // The exchange gives the previous value: false for the first push, which issues "stop", and
    // true for any later push, which is counted as an error.
    if (stopped.exchange(true)) {
      ++after_stop;
    } else {
      EXPECT_EQ(0, TdsSimControl("stop"));
    }
  });
  const std::vector<std::string> codes = CodesOf(m_instance, "USZA");
  std::string list = "(";
  // Builds "(a,b,...)" with a comma before each code but the first. 500 codes make several batches
  // per round, so there is something left to deliver when "stop" comes.
  for (size_t i = 0; i < 500; ++i) list += (i ? "," : "") + codes[i];
  ASSERT_EQ(0, Subscribe("USZA", (list + ")").c_str()));
  ASSERT_TRUE(WaitFor([] { return stopped.load(); }));
  // The flag is set just before the command is issued, so this time covers both the command and
  // any push wrongly made after it.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(0, after_stop.load()) << "push callbacks made after \"stop\" returned";
  Recorder().SetOnPush(nullptr);
}

// Everything at once from several threads, with the connection callback logging in
// again, also from inside the calls, and two threads pushing, as under a host with
// several clients; for the thread sanitizer foremost.
TEST_F(SimFaultTest, ConcurrentUseStaysConsistent) {
  ReconnectLikeThePlugin();
  ASSERT_EQ(0, TdsSimControl("rate 20000"));
  ASSERT_EQ(0, TdsSimControl("second-rate 10000"));
  ASSERT_EQ(0, TdsSimControl("reconnect 20"));
  ASSERT_EQ(0, TdsSimControl("login-callback 1"));
  ASSERT_EQ(0, TdsSimControl("subscribe-callback 7"));
  LogIn();
  const std::vector<std::string> codes = CodesOf(m_instance, "USHA");
  std::atomic<bool> stop{false};
  const TdsHandle instance = m_instance;
  // Each thread has its own generator with a fixed seed, as sharing one would itself be a data
  // race. Results of the subscribe call are ignored because a drop may have logged the instance
  // out at any moment.
  auto subscriber = [&](unsigned seed) {
    std::minstd_rand random(seed);
    while (!stop.load()) {
      const std::string list = "(" + codes[random() % codes.size()] + ")";
      TdsSubScribe(instance, 6, random() % 2 ? 3 : 4, "USHA", list.c_str());
      int32_t count = 0;
      TdsFreeMem(TdsGetTickStock(instance, "USHA", list.c_str(), &count));
    }
  };
  // Logs in again right after its own drop, competing with the login made in the connection
  // callback.
  auto dropper = [&] {
    while (!stop.load()) {
      TdsSimControl("drop");
      TdsSimControl("burst 3 20");
      TdsFreeMem(TdsLogin(instance, kAccount, kPassword));
      std::this_thread::sleep_for(milliseconds(30));
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(subscriber, 1u);
  threads.emplace_back(subscriber, 2u);
  threads.emplace_back(dropper);
  std::this_thread::sleep_for(milliseconds(1000));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  // Pushing must stop before the counters are read, or the pushed and the received totals below
  // could differ by records still on their way.
  ASSERT_EQ(0, TdsSimControl("pause"));
  const TdsSimCounters counters = Stats();
  EXPECT_GT(counters.drops, 0);
  // Callbacks made inside calls are part of the total, so a strictly larger total shows that the
  // service thread also made some after drops.
  EXPECT_GT(counters.connection_callbacks, counters.inside_callbacks);
  EXPECT_GT(counters.inside_callbacks, 0);
  EXPECT_GT(counters.second_pushes, 0);
  // Each record the simulator counts as pushed must have reached the recorder, from both pushing
  // threads and across all drops.
  EXPECT_EQ(counters.records_pushed, static_cast<int64_t>(Recorder().RecordCount()));
  EXPECT_EQ(0, counters.bad_frees);
  // Every login and snapshot result has been released, including those obtained while another
  // thread was dropping the connection.
  EXPECT_EQ(0, counters.live_allocations);
  EXPECT_EQ(0, Recorder().BadCalls());
}

}  // namespace
}  // namespace simtest
