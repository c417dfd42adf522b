// The answer to "msg_hq_status": what the plug-in knows of its own state, for a host
// that asks why nothing arrives. docs/status.md documents the message and every key.
//
// PluginStatus is plain data, filled in by the plug-in; FillStatusResponse turns it
// into the response. Neither keeps anything.
#ifndef ZIDIDIRERA_DIAGNOSTICS_STATUS_H_
#define ZIDIDIRERA_DIAGNOSTICS_STATUS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "norvale/norvale_base.h"
#include "zididirera/plugin_api.h"

namespace diagnostics {

// The key of the response that holds the figures.
inline constexpr const char* kStatusKey = "Status";

// How the last login ended.
enum class LoginOutcome {
  kNone,      // none was tried yet
  kLoggedIn,  // the vendor accepted it
  kRefused,   // the vendor answered no (a negative status) or gave no result
  kStopped,   // it ended before the vendor was asked: see loginReason
};
// "none", "logged_in", "refused" or "stopped".
const char* LoginOutcomeName(LoginOutcome outcome);

// The number of codes in one market's code list; -1 when the vendor gave no list.
struct MarketCount {
  std::string market;  // the vendor's market code, "USHA"
  long codes = 0;
};

struct PluginStatus {
  // The vendor library.
  bool vendorLoaded = false;
  std::string vendorPath;                  // where it was loaded from
  std::vector<std::string> vendorLooked;   // every place looked, when it was not found
  std::vector<std::string> vendorMissing;  // its functions that were not found

  // The login.
  bool loggedIn = false;
  LoginOutcome loginOutcome = LoginOutcome::kNone;
  bool hasLoginStatus = false;  // the vendor answered the last login with a status
  int32_t loginStatus = 0;
  std::string loginReason;  // why it was refused or stopped, for people

  // How long ago, in milliseconds; -1: never.
  int64_t lastLoginMs = -1;
  int64_t lastConnectionMs = -1;  // the vendor's connection callback
  int64_t lastPushMs = -1;
  int64_t lastCodeListsMs = -1;

  std::vector<MarketCount> codeLists;  // of the last fetch, in market order
  long subscribedInstruments = 0;      // instruments with at least one subscriber
  long subscribedClients = 0;          // distinct subscribers
  long responsesStored = 0;            // held by the response thread for re-sending

  // Since the plug-in started.
  uint64_t pushes = 0;  // records the vendor pushed
  uint64_t responsesSent = 0;
  uint64_t hostFailures = 0;  // host callback calls that returned non-zero or threw
  // What the plug-in last kept from crossing into the host or the vendor: "road: text";
  // "" when nothing.
  std::string lastException;

  // The feed's state: the vendor function in progress longest ("" and -1 when none), the
  // login in progress (-1: none), and the time since the feed last moved while logged in
  // with instruments subscribed (-1 otherwise).
  std::string vendorCall;
  int64_t vendorCallMs = -1;
  int64_t loginInProgressMs = -1;
  int64_t quietMs = -1;
  // The delivery settings in force.
  uint32_t intervalMs = 300;
  bool changesOnly = false;
  bool feedState = false;

  LogStatus log;
};

// The milliseconds from `thenMs` to `nowMs` (platform::MonotonicMs), -1 when `thenMs`
// is 0 (never).
int64_t AgeMs(uint64_t thenMs, uint64_t nowMs);

// Writes the answer to the status request `request` into `response`: "DATATYPE"
// zididirera::kDataStatus, "To" the request's "From", "UUID" its "id", and under
// kStatusKey a container of the figures. Other keys of `response` stay as the caller made
// them, so that the plug-in gives it the envelope every response of its has.
void FillStatusResponse(const PluginStatus& status, const CUIData& request, CUIData& response);

}  // namespace diagnostics

#endif  // ZIDIDIRERA_DIAGNOSTICS_STATUS_H_
