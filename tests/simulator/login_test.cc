// Instances, endpoints and logins of libtds.
#include <string>

#include "tests/simulator/sim_test_util.h"

namespace simtest {
namespace {

// Checks how instances are created, which logins are accepted and which endpoints are recorded.
// Most tests take the fresh instance of the fixture, call the library directly or through
// LoginStatus, and then compare the library's counters with the calls made. A login needs a
// registered endpoint first, so tests that expect success begin with RegisterEndpoint or LogIn.
// Fixtures that override SetUpEnvironment show that credentials and refusals can also come from
// the environment.
TEST(SimInstanceTest, CreateInstanceChecksTheVersion) {
  ASSERT_EQ(0, TdsSimControl("reset"));
  EXPECT_EQ(0, TdsCreateInstance(nullptr));
  // The version has to match as a whole: a longer number, a bare prefix and a trailing space are
  // all refused.
  for (const char* version : {"2.0.6", "2.0.70", "2.0", "", "2.0.7 "}) {
    const VendorInitRecord init = MakeInit(version);
    EXPECT_EQ(0, TdsCreateInstance(&init)) << "version \"" << version << "\"";
  }
  VendorInitRecord unterminated = MakeInit();
  // "2.0.7" fills bytes 0 to 4, so writing from byte 5 replaces the terminating zero and
  // everything after it. The field then holds no end of string, and the library must refuse it
  // without relying on one.
  std::memset(unterminated.version + 5, 'x', sizeof unterminated.version - 5);
  EXPECT_EQ(0, TdsCreateInstance(&unterminated));

  const VendorInitRecord init = MakeInit();
  const TdsHandle first = TdsCreateInstance(&init);
  const TdsHandle second = TdsCreateInstance(&init);
  EXPECT_NE(0, first);
  EXPECT_NE(0, second);
  EXPECT_NE(first, second);
  // The refused attempts above leave no instance behind.
  EXPECT_EQ(2, Stats().instances);
  EXPECT_EQ(0, TdsSimControl("reset"));
}

using SimLoginTest = CSimTest;

// Near misses differ from the right text by one missing character, one extra space or case only.
// Null texts are refused like wrong ones, with a status of -1 and not with a null result.
TEST_F(SimLoginTest, AcceptsOnlyTheConfiguredCredentials) {
  RegisterEndpoint();
  struct Case {
    const char* account;
    const char* password;
    int32_t status;
  } const cases[] = {
      {kAccount, kPassword, 0},     {kAccount, "sim-secre", -1},   {kAccount, "sim-secret ", -1},
      {kAccount, "SIM-SECRET", -1}, {"sim-accoun", kPassword, -1}, {"", kPassword, -1},
      {kAccount, "", -1},           {nullptr, kPassword, -1},      {kAccount, nullptr, -1},
      {kPassword, kAccount, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, LoginStatus(m_instance, c.account, c.password))
        << (c.account ? c.account : "(null)") << " / " << (c.password ? c.password : "(null)");
  }
  const TdsSimCounters counters = Stats();
  EXPECT_EQ(1, counters.logins);
  // Ten cases, of which only the first is accepted, leave nine refusals.
  EXPECT_EQ(9, counters.refused_logins);
  // Refused logins return a result too, and LoginStatus releases it.
  EXPECT_EQ(0, counters.live_allocations);
}

// Two kinds of failure are told apart: a known instance without an endpoint gets a result with
// status -1, while an unknown handle gets no result at all.
TEST_F(SimLoginTest, NeedsARegisteredEndpointAndAKnownInstance) {
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(0, State(m_instance).logged_in);
  EXPECT_EQ(nullptr, TdsLogin(0, kAccount, kPassword));
  EXPECT_EQ(nullptr, TdsLogin(m_instance + 1000, kAccount, kPassword));
  RegisterEndpoint();
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(1, State(m_instance).logged_in);
}

class SimConfiguredLoginTest : public CSimTest {
 protected:
  void SetUpEnvironment() override {
    // Configured values replace the defaults, so the usual account fails below. The password
    // contains a space and punctuation to show that it is taken literally.
    SetEnv("TDS_SIM_ACCOUNT", "desk-7");
    SetEnv("TDS_SIM_PASSWORD", "p@ss word;#");
  }
};

TEST_F(SimConfiguredLoginTest, TakesCredentialsFromTheEnvironment) {
  RegisterEndpoint();
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(-1, LoginStatus(m_instance, "desk-7", kPassword));
  EXPECT_EQ(0, LoginStatus(m_instance, "desk-7", "p@ss word;#"));
}

TEST_F(SimLoginTest, ResultIsReleasedExactlyOnce) {
  RegisterEndpoint();
  void* result = TdsLogin(m_instance, kAccount, kPassword);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(1, Stats().live_allocations);
  EXPECT_EQ(0, TdsFreeMem(result));
  // The second release of the same pointer is detected and reported, as is the address of a local
  // variable that the library never handed out. Releasing null succeeds and is not counted, which
  // leaves two bad frees.
  EXPECT_EQ(-1, TdsFreeMem(result));
  int local = 0;
  EXPECT_EQ(-1, TdsFreeMem(&local));
  EXPECT_EQ(0, TdsFreeMem(nullptr));
  const TdsSimCounters counters = Stats();
  EXPECT_EQ(0, counters.live_allocations);
  EXPECT_EQ(2, counters.bad_frees);
}

// Each refused login uses up one refusal even though its credentials are right, so the third
// attempt succeeds. "refuse off" discards the five still pending, and the total of refusals stays
// at 2.
TEST_F(SimLoginTest, RefusesTheNextNLogins) {
  RegisterEndpoint();
  ASSERT_EQ(0, TdsSimControl("refuse 2"));
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));

  ASSERT_EQ(0, TdsSimControl("refuse 5"));
  ASSERT_EQ(0, TdsSimControl("refuse off"));
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(2, Stats().refused_logins);
}

class SimRefuseAtStartTest : public CSimTest {
 protected:
  void SetUpEnvironment() override { SetEnv("TDS_SIM_REFUSE", "1"); }
};

TEST_F(SimRefuseAtStartTest, RefusesFromTheEnvironment) {
  RegisterEndpoint();
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
}

TEST_F(SimLoginTest, FailedLoginLeavesAnEstablishedSession) {
  LogIn();
  ASSERT_EQ(0, Subscribe("USHA", "(600000)"));
  // Fails because of the password, the next attempt because of the armed refusal; neither may end
  // the session or lose its subscription.
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, "wrong"));
  ASSERT_EQ(0, TdsSimControl("refuse 1"));
  EXPECT_EQ(-1, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(1, State(m_instance).logged_in);
  EXPECT_EQ(1, State(m_instance).subscribed);
  // A second successful login keeps the subscriptions too.
  EXPECT_EQ(0, LoginStatus(m_instance, kAccount, kPassword));
  EXPECT_EQ(1, State(m_instance).subscribed);
}

using SimEndpointTest = CSimTest;

TEST_F(SimEndpointTest, RecordsDistinctValidEndpointsInOrder) {
  // Hosts of 256 and 255 characters lie on either side of the limit. Both strings must outlive the
  // table, which keeps pointers into them.
  const std::string long_host(256, 'h');
  const std::string longest_host(255, 'h');
  // An endpoint is identified by group, host and port together, so changing one of them makes a
  // new entry, while repeating all three succeeds without adding one. Ports 0 and 65536 lie just
  // outside the valid range.
  struct Case {
    const char* group;
    const char* host;
    int32_t port;
    int result;
  } const cases[] = {
      {"USH", "quotes.example.net", 8603, 0},
      {"USH", "192.0.2.10", 8603, 0},
      {"USZ", "quotes.example.net", 8603, 0},
      {"USH", "quotes.example.net", 8603, 0},  // again: kept once
      {"USH", "192.0.2.10", 8604, 0},
      {"USH", longest_host.c_str(), 1, 0},
      {"USH", long_host.c_str(), 8603, -1},
      {"USH", "", 8603, -1},
      {"", "192.0.2.11", 8603, -1},
      {nullptr, "192.0.2.11", 8603, -1},
      {"USH", nullptr, 8603, -1},
      {"USH", "192.0.2.11", 0, -1},
      {"USH", "192.0.2.11", 65536, -1},
      {"A-GROUP-TOO-LONG", "192.0.2.11", 8603, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, TdsRegisterAddr(m_instance, c.group, c.host, c.port))
        << (c.group ? c.group : "(null)") << " " << (c.host ? c.host : "(null)") << ":" << c.port;
  }
  EXPECT_EQ(-1, TdsRegisterAddr(m_instance + 1000, "USH", "192.0.2.10", 8603));

  // Rows 1, 2, 3, 5 and 6 of the table above, in the order of their first registration.
  const struct {
    const char* group;
    std::string host;
    int32_t port;
  } expected[] = {{"USH", "quotes.example.net", 8603},
                  {"USH", "192.0.2.10", 8603},
                  {"USZ", "quotes.example.net", 8603},
                  {"USH", "192.0.2.10", 8604},
                  {"USH", longest_host, 1}};
  EXPECT_EQ(5, State(m_instance).endpoints);
  for (int32_t i = 0; i < 5; ++i) {
    TdsSimEndpointInfo endpoint{};
    ASSERT_EQ(1, TdsSimEndpoint(m_instance, i, &endpoint)) << i;
    EXPECT_STREQ(expected[i].group, endpoint.group) << i;
    // For the longest host this also shows that it was stored without being cut.
    EXPECT_EQ(expected[i].host, endpoint.host) << i;
    EXPECT_EQ(expected[i].port, endpoint.port) << i;
  }
  TdsSimEndpointInfo none{};
  // Valid indexes run from 0 to 4 here; one past the end and a negative one both find nothing.
  EXPECT_EQ(0, TdsSimEndpoint(m_instance, 5, &none));
  EXPECT_EQ(0, TdsSimEndpoint(m_instance, -1, &none));
  // Fourteen table rows and the call with the unknown handle: refused and repeated registrations
  // count as calls too.
  EXPECT_EQ(15, Stats().register_calls);
}

}  // namespace
}  // namespace simtest
