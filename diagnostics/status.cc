/*
 * Turns a filled-in PluginStatus into the host SDK's containers. FillStatusResponse gathers the
 * figures in a container of their own, narrowing ages, widening running totals and joining lists
 * on the way, and puts that container into the response after the envelope keys. AgeMs serves the
 * code that fills the status in: it yields the -1 that stands for never, which the conversion here
 * passes on unchanged.
 */
#include "diagnostics/status.h"

#include <climits>

#include "zididirera/version.h"

namespace diagnostics {
namespace {

// An integer of the host SDK is a long, 32 bits on Windows: an age beyond it (24 days)
// reads as the largest one.
long AsLong(int64_t value) {
  // With a 32-bit long, 2147483648 comes out as 2147483647 instead of wrapping negative, and -1
  // stays -1. Where long has 64 bits neither test can be true.
  if (value > LONG_MAX) return LONG_MAX;
  if (value < LONG_MIN) return LONG_MIN;
  return static_cast<long>(value);
}

// Counts that may pass 32 bits in a long run go as doubles, exact to 2^53.
double AsCount(uint64_t value) { return static_cast<double>(value); }

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// Each market becomes a key of the container, so a count of -1 goes through as it is and no
// markets give an empty container.
CUIData CodeListCounts(const std::vector<MarketCount>& counts) {
  CUIData markets;
  for (const MarketCount& count : counts) markets.SetData(count.market, count.codes);
  return markets;
}

}  // namespace

const char* LoginOutcomeName(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::kNone:
      return "none";
    case LoginOutcome::kLoggedIn:
      return "logged_in";
    case LoginOutcome::kRefused:
      return "refused";
    case LoginOutcome::kStopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks enum switches can report a new enumerator left out here.
  return "none";
}

int64_t AgeMs(uint64_t thenMs, uint64_t nowMs) {
  // 0 is reserved for never, so it has to be caught before the subtraction, which would give the
  // whole clock reading as an age.
  if (thenMs == 0) return -1;
  // The values are unsigned: a stamp of 5000 against a now of 4990 would wrap to a huge age, so it
  // counts as 0. 5000 against 5300 gives 300.
  return nowMs > thenMs ? static_cast<int64_t>(nowMs - thenMs) : 0;
}

void FillStatusResponse(const PluginStatus& status, const CUIData& request, CUIData& response) {
  CUIData figures;
  figures.SetData("version", ZIDIDIRERA_VERSION_STRING);
  figures.SetData("vendor_loaded", status.vendorLoaded);
  figures.SetData("vendor_path", status.vendorPath);
  // Paths may hold commas and blanks, so line breaks part them; for function names a comma is
  // enough.
  figures.SetData("vendor_looked", Joined(status.vendorLooked, "\n"));
  figures.SetData("vendor_missing", Joined(status.vendorMissing, ","));
  figures.SetData("logged_in", status.loggedIn);
  figures.SetData("login_outcome", LoginOutcomeName(status.loginOutcome));
  // Without an answer from the vendor the key is left out, so that the field's initial 0 is not
  // taken for a status.
  if (status.hasLoginStatus) figures.SetData("login_status", static_cast<long>(status.loginStatus));
  figures.SetData("login_reason", status.loginReason);
  figures.SetData("last_login_ms", AsLong(status.lastLoginMs));
  figures.SetData("last_connection_ms", AsLong(status.lastConnectionMs));
  figures.SetData("last_push_ms", AsLong(status.lastPushMs));
  figures.SetData("last_code_lists_ms", AsLong(status.lastCodeListsMs));
  figures.SetData("code_lists", CodeListCounts(status.codeLists));
  figures.SetData("subscribed_instruments", status.subscribedInstruments);
  figures.SetData("subscribed_clients", status.subscribedClients);
  figures.SetData("responses_stored", status.responsesStored);
  figures.SetData("pushes", AsCount(status.pushes));
  figures.SetData("responses_sent", AsCount(status.responsesSent));
  figures.SetData("host_failures", AsCount(status.hostFailures));
  figures.SetData("vendor_call", status.vendorCall);
  figures.SetData("vendor_call_ms", AsLong(status.vendorCallMs));
  figures.SetData("login_in_progress_ms", AsLong(status.loginInProgressMs));
  figures.SetData("quiet_ms", AsLong(status.quietMs));
  figures.SetData("interval_ms", static_cast<long>(status.intervalMs));
  figures.SetData("changes_only", status.changesOnly);
  figures.SetData("feed_state", status.feedState);
  figures.SetData("last_exception", status.lastException);
  figures.SetData("log_state", LogStateName(status.log.state));
  figures.SetData("log_path", status.log.path);
  figures.SetData("log_reason", status.log.reason);

  response.SetData("DATATYPE", zididirera::kDataStatus);
  response.SetData("To", request.GetDataString("From"));
  response.SetData("UUID", request.GetDataString("id"));
  // One nested container keeps the figures' names from clashing with the envelope's keys.
  response.SetData(kStatusKey, figures);
}

}  // namespace diagnostics
