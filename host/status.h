// The plug-in's answer to "msg_hq_status", as quote-host reads it (docs/status.md):
// the status table of --status, the connection state in the board's header, and the
// words that tell the user why nothing arrives.
//
// Plain functions of plain data; every text from the plug-in is made safe for a
// terminal before it is shown.
#ifndef ZIDIDIRERA_HOST_STATUS_H_
#define ZIDIDIRERA_HOST_STATUS_H_

#include <string>
#include <utility>
#include <vector>

#include "norvale/norvale_base.h"

namespace host {

// The figures of one status response.
struct StatusReport {
  std::string version;
  bool vendorLoaded = false;
  std::string vendorPath;
  std::vector<std::string> vendorLooked;
  std::string vendorLoadError;  // the library was there and did not load: why
  std::vector<std::string> vendorMissing;
  bool loggedIn = false;
  std::string loginOutcome;  // none, logged_in, refused, stopped
  bool hasLoginStatus = false;
  long loginStatus = 0;
  std::string loginReason;
  // Milliseconds ago when the plug-in answered; -1: never.
  double lastLoginMs = -1, lastConnectionMs = -1, lastPushMs = -1, lastCodeListsMs = -1;
  std::vector<std::pair<std::string, long>> codeLists;  // market code, codes
  long subscribedInstruments = 0, subscribedClients = 0, responsesStored = 0;
  double pushes = 0, responsesSent = 0, hostFailures = 0;
  std::string logState, logPath, logReason;
};

bool IsStatusResponse(const CUIData& response);
// Reads a status response; false, with `out` unchanged, for any other response.
bool ReadStatus(const CUIData& response, StatusReport& out);

// "never", "0.4 s ago", "12 min ago", "3.5 h ago".
std::string AgoText(double ms);

// The status as the lines of a table of two columns, without line ends.
std::vector<std::string> StatusTable(const StatusReport& status);

// The connection state for the board's header, `sinceMs` after the status came:
// "logged in, last push 0.3 s ago", "not logged in: the vendor refused the login: ...".
std::string ConnectionText(const StatusReport& status, double sinceMs);

// Whether the status tells of a login that cannot succeed by trying again: no vendor
// library, or a login stopped before the vendor (its settings).
bool LoginCannotSucceed(const StatusReport& status);

// Why the plug-in did not log in, or why codes got no answer though it did, for a
// message after "quote-host: ". `settingsPath` is where the plug-in's settings live;
// `codes` the normalised code text asked for.
std::string NoAnswerCause(const StatusReport& status, const std::string& codes,
                          const std::string& settingsPath);

// "no quote for CODE", with the cause when the status (null: none came) tells it.
std::string NoQuoteText(const std::string& code, const StatusReport* status);

// Where the settings are and how they are written, for a message about them.
std::string SettingsHelp(const std::string& settingsPath);

// The warning for a log the plug-in was told to write and could not; empty when the
// log is writing or off.
std::string LogWarning(const StatusReport& status);

}  // namespace host

#endif  // ZIDIDIRERA_HOST_STATUS_H_
