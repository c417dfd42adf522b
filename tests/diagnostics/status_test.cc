// The status response: its envelope, its keys and their kinds.
#include "diagnostics/status.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "zididirera/version.h"

namespace {

using diagnostics::FillStatusResponse;
using diagnostics::PluginStatus;

// FillStatusResponse echoes this "From" and "id" as the response's "To" and "UUID". The first test
// compares them with the same literals, so change both places together.
CUIData StatusRequest() {
  CUIData request;
  request.SetData("msg_type", zididirera::kMsgStatus);
  request.SetData("From", "desk-7");
  request.SetData("id", "status-1");
  return request;
}

// The fields left unset here are tested too: the table below expects their defaults, such as -1
// for last_connection_ms and an empty vendor_looked.
PluginStatus Known() {
  PluginStatus status;
  status.vendorLoaded = true;
  status.vendorPath = "/opt/host/libtds.so";
  status.vendorMissing = {"TdsGetTickStock", "TdsFreeMem"};
  status.loggedIn = false;
  status.loginOutcome = diagnostics::LoginOutcome::kRefused;
  // Set together with loginStatus. A status that leaves both at their defaults must yield no
  // login_status key at all.
  status.hasLoginStatus = true;
  status.loginStatus = -3;
  status.loginReason = "the vendor refused the login: status -3";
  status.lastLoginMs = 1500;
  status.lastPushMs = 20;
  status.codeLists = {{"USHA", 1520}, {"USHT", -1}};
  status.subscribedInstruments = 12;
  status.subscribedClients = 3;
  status.responsesStored = 36;
  status.pushes = 5000000000ull;  // beyond 32 bits
  status.responsesSent = 7;
  status.hostFailures = 2;
  status.vendorCall = "TdsSubScribe";
  status.vendorCallMs = 2500;
  status.quietMs = 7000;
  status.intervalMs = 50;
  status.changesOnly = true;
  status.lastException = "vendor: bad_alloc";
  // The three values become log_state, log_path and log_reason, in this order.
  status.log = {diagnostics::LogState::kFailed, "/opt/host/zididirera.log", "Permission denied"};
  return status;
}

// A default status is enough, since only the envelope is checked. "SrcServer" is set before the
// call, so a fill that replaced the container instead of adding to it would fail.
TEST(StatusResponseTest, AnswersTheRequestsClientWithItsOwnDataType) {
  CUIData response;
  response.SetData("SrcServer", "kept");
  FillStatusResponse(PluginStatus(), StatusRequest(), response);
  EXPECT_EQ(response.GetDataLong("DATATYPE"), zididirera::kDataStatus);
  EXPECT_EQ(response.GetDataString("To"), "desk-7");
  EXPECT_EQ(response.GetDataString("UUID"), "status-1");
  EXPECT_EQ(response.GetDataString("SrcServer"), "kept") << "the caller's envelope stays";
  EXPECT_EQ(response.GetKind(diagnostics::kStatusKey), NorvaleKind::kData);
}

// Kind and text are both compared because text alone cannot tell them apart: a true bool and the
// integer 1 both read "1".
TEST(StatusResponseTest, CarriesEveryFigureWithItsKind) {
  CUIData response, figures;
  FillStatusResponse(Known(), StatusRequest(), response);
  ASSERT_TRUE(response.GetDataShared(diagnostics::kStatusKey, figures));
  const struct {
    const char* key;
    NorvaleKind kind;
    std::string text;  // as GetDataString reads it
  } cases[] = {
      {"version", NorvaleKind::kText, ZIDIDIRERA_VERSION_STRING},
      {"vendor_loaded", NorvaleKind::kBool, "1"},
      {"vendor_path", NorvaleKind::kText, "/opt/host/libtds.so"},
      {"vendor_looked", NorvaleKind::kText, ""},
      {"vendor_missing", NorvaleKind::kText, "TdsGetTickStock,TdsFreeMem"},
      {"logged_in", NorvaleKind::kBool, "0"},
      {"login_outcome", NorvaleKind::kText, "refused"},
      {"login_status", NorvaleKind::kInteger, "-3"},
      {"login_reason", NorvaleKind::kText, "the vendor refused the login: status -3"},
      {"last_login_ms", NorvaleKind::kInteger, "1500"},
      {"last_connection_ms", NorvaleKind::kInteger, "-1"},
      {"last_push_ms", NorvaleKind::kInteger, "20"},
      {"last_code_lists_ms", NorvaleKind::kInteger, "-1"},
      {"code_lists", NorvaleKind::kData, ""},
      {"subscribed_instruments", NorvaleKind::kInteger, "12"},
      {"subscribed_clients", NorvaleKind::kInteger, "3"},
      {"responses_stored", NorvaleKind::kInteger, "36"},
      {"pushes", NorvaleKind::kDouble, "5e+09"},
      {"responses_sent", NorvaleKind::kDouble, "7"},
      {"host_failures", NorvaleKind::kDouble, "2"},
      {"vendor_call", NorvaleKind::kText, "TdsSubScribe"},
      {"vendor_call_ms", NorvaleKind::kInteger, "2500"},
      {"login_in_progress_ms", NorvaleKind::kInteger, "-1"},
      {"quiet_ms", NorvaleKind::kInteger, "7000"},
      {"interval_ms", NorvaleKind::kInteger, "50"},
      {"changes_only", NorvaleKind::kBool, "1"},
      {"feed_state", NorvaleKind::kBool, "0"},
      {"last_exception", NorvaleKind::kText, "vendor: bad_alloc"},
      {"log_state", NorvaleKind::kText, "failed"},
      {"log_path", NorvaleKind::kText, "/opt/host/zididirera.log"},
      {"log_reason", NorvaleKind::kText, "Permission denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(figures.GetKind(c.key), c.kind) << c.key;
    EXPECT_EQ(figures.GetDataString(c.key), c.text) << c.key;
  }
  // The loop only visits keys that have a row, so a key added to the response alone would slip
  // through it. The count catches that: a new key needs a new row.
  EXPECT_EQ(figures.GetCount(), std::size(cases)) << "every key is documented here";
  // The text "5e+09" in the table shows too few digits to prove the value, so the number itself is
  // compared. 5000000000 is far below 2^53, so a double holds it exactly.
  EXPECT_EQ(figures.GetDataDouble("pushes"), 5e9) << "exact beyond 32 bits";
  CUIData markets;
  // The table can only expect empty text for this nested container, so its entries are checked
  // here. The -1 must arrive as it stands, beside a real count.
  ASSERT_TRUE(figures.GetDataShared("code_lists", markets));
  EXPECT_EQ(markets.GetDataLong("USHA"), 1520);
  EXPECT_EQ(markets.GetDataLong("USHT"), -1);
}

TEST(StatusResponseTest, WhatNeverHappenedReadsAsSuch) {
  PluginStatus status;
  status.vendorLooked = {"/opt/host/libtds.so", "libtds.so"};
  status.lastLoginMs = int64_t{1} << 40;  // beyond a 32-bit long
  CUIData response, figures;
  FillStatusResponse(status, StatusRequest(), response);
  ASSERT_TRUE(response.GetDataShared(diagnostics::kStatusKey, figures));
  EXPECT_EQ(figures.GetDataString("login_outcome"), "none");
  // The key must be absent, not zero, or a reader could take the 0 for an answer of the vendor.
  EXPECT_FALSE(figures.HasKey("login_status")) << "no status without a vendor answer";
  // The paths are joined by a line feed in the order given, unlike the names in vendor_missing,
  // which a comma separates.
  EXPECT_EQ(figures.GetDataString("vendor_looked"), "/opt/host/libtds.so\nlibtds.so");
  EXPECT_EQ(figures.GetDataLong("last_push_ms"), -1);
  // A 64-bit long returns 1099511627776 whole. A 32-bit long must stop at LONG_MAX, 2147483647:
  // the low 32 bits of 2^40 are all zero, so plain truncation would read 0, as if the login had
  // just happened.
  EXPECT_EQ(figures.GetDataLong("last_login_ms"),
            sizeof(long) >= 8 ? static_cast<long>(int64_t{1} << 40) : LONG_MAX);
  EXPECT_EQ(figures.GetDataString("log_state"), "off");
}

// The stamp comes first and the current time second. A stamp of 0 stands for an event that never
// happened, so it gives -1 and not an age of 5000.
TEST(StatusResponseTest, AgesCountFromThenAndNeverIsMinusOne) {
  EXPECT_EQ(diagnostics::AgeMs(0, 5000), -1);
  EXPECT_EQ(diagnostics::AgeMs(4000, 5000), 1000);
  EXPECT_EQ(diagnostics::AgeMs(5000, 5000), 0);
  // The difference is -1000 and is held at 0. Without that, a stamp only 1 ms ahead would give -1
  // and read as "never".
  EXPECT_EQ(diagnostics::AgeMs(6000, 5000), 0) << "a stamp taken after the clock was read";
}

}  // namespace
