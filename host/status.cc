#include "host/status.h"

#include <cstdio>

#include "host/args.h"
#include "host/board.h"
#include "zididirera/plugin_api.h"

namespace host {
namespace {

constexpr std::size_t kTextBytes = 200;  // a value in the table
constexpr int kLabelWidth = 22;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) items.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += SafeText(item, kTextBytes);
  }
  return text;
}

std::string Count(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Row(const std::string& label, const std::string& value) {
  std::string row = "  " + label;
  row.append(label.size() < kLabelWidth ? kLabelWidth - label.size() : 1, ' ');
  return row + value;
}

std::string LoginText(const StatusReport& s) {
  const std::string when = s.lastLoginMs >= 0 ? ", " + AgoText(s.lastLoginMs) : "";
  if (s.loginOutcome == "logged_in") {
    return "logged in" +
           (s.hasLoginStatus ? " (vendor status " + std::to_string(s.loginStatus) + ")" : "") +
           when;
  }
  if (s.loginOutcome == "refused" || s.loginOutcome == "stopped") {
    return s.loginOutcome + ": " + SafeText(s.loginReason, kTextBytes) + when;
  }
  return "none tried yet";
}

std::string CodeListsText(const StatusReport& s) {
  if (s.lastCodeListsMs < 0) return "never fetched";
  std::string text = "fetched " + AgoText(s.lastCodeListsMs) + ":";
  for (const auto& [market, codes] : s.codeLists) {
    text +=
        " " + SafeText(market, 8) + " " + (codes < 0 ? std::string("none") : std::to_string(codes));
  }
  return text;
}

std::string LogText(const StatusReport& s) {
  const std::string path = SafeText(s.logPath, kTextBytes);
  if (s.logState == "writing") return "writing " + path;
  if (s.logState == "failed") return "failed " + path + ": " + SafeText(s.logReason, kTextBytes);
  return "off";
}

// Milliseconds ago, -1 (never) also when the key is absent.
double Age(const CUIData& figures, const char* key) {
  return figures.HasKey(key) ? figures.GetDataDouble(key) : -1;
}

bool CodeListsEmpty(const StatusReport& s) {
  for (const auto& entry : s.codeLists) {
    if (entry.second > 0) return false;
  }
  return true;
}

std::string LoginCause(const StatusReport& s, const std::string& settingsPath) {
  const std::string reason = SafeText(s.loginReason, kTextBytes);
  if (s.loginOutcome == "stopped") {
    std::string cause = "the login stopped before the vendor: " + reason;
    if (reason.rfind("settings:", 0) == 0) cause += "\n" + SettingsHelp(settingsPath);
    return cause;
  }
  if (s.loginOutcome == "refused") {
    return reason + "\n  Check the account and password in " + settingsPath + ".";
  }
  if (s.loginOutcome == "none") return "the plug-in has not tried to log in";
  return "the plug-in lost its vendor session (last logged in " + AgoText(s.lastLoginMs) + ")";
}

}  // namespace

std::string SettingsHelp(const std::string& settingsPath) {
  return "  The plug-in reads the vendor account from " + settingsPath +
         ". Write it like this:\n"
         "    [vendor]\n"
         "    account   = your account\n"
         "    password  = your password\n"
         "    endpoint1 = quotes.example.net   ; host name\n"
         "    endpoint2 = 192.0.2.10           ; dotted IPv4\n"
         "    endpoint3 = 192.0.2.11           ; dotted IPv4";
}

bool IsStatusResponse(const CUIData& response) {
  return response.GetDataLong("DATATYPE") == zididirera::kDataStatus;
}

bool ReadStatus(const CUIData& response, StatusReport& out) {
  CUIData f;
  if (!IsStatusResponse(response) || !response.GetDataShared("Status", f)) return false;
  StatusReport s;
  s.version = f.GetDataString("version");
  s.vendorLoaded = f.GetDataBool("vendor_loaded");
  s.vendorPath = f.GetDataString("vendor_path");
  s.vendorLooked = Split(f.GetDataString("vendor_looked"), '\n');
  s.vendorLoadError = f.GetDataString("vendor_load_error");
  s.vendorMissing = Split(f.GetDataString("vendor_missing"), ',');
  s.loggedIn = f.GetDataBool("logged_in");
  s.loginOutcome = f.GetDataString("login_outcome");
  s.hasLoginStatus = f.HasKey("login_status");
  s.loginStatus = f.GetDataLong("login_status");
  s.loginReason = f.GetDataString("login_reason");
  s.lastLoginMs = Age(f, "last_login_ms");
  s.lastConnectionMs = Age(f, "last_connection_ms");
  s.lastPushMs = Age(f, "last_push_ms");
  s.lastCodeListsMs = Age(f, "last_code_lists_ms");
  CUIData markets;
  if (f.GetDataShared("code_lists", markets)) {
    for (const std::string& market : markets.GetKeys()) {
      s.codeLists.emplace_back(market, markets.GetDataLong(market));
    }
  }
  s.subscribedInstruments = f.GetDataLong("subscribed_instruments");
  s.subscribedClients = f.GetDataLong("subscribed_clients");
  s.responsesStored = f.GetDataLong("responses_stored");
  s.pushes = f.GetDataDouble("pushes");
  s.responsesSent = f.GetDataDouble("responses_sent");
  s.hostFailures = f.GetDataDouble("host_failures");
  s.logState = f.GetDataString("log_state");
  s.logPath = f.GetDataString("log_path");
  s.logReason = f.GetDataString("log_reason");
  out = std::move(s);
  return true;
}

std::string AgoText(double ms) {
  if (ms < 0) return "never";
  if (ms < 60000) return Format("%.1f s ago", ms / 1000);
  if (ms < 3600000) return Format("%.0f min ago", ms / 60000);
  return Format("%.1f h ago", ms / 3600000);
}

std::vector<std::string> StatusTable(const StatusReport& s) {
  std::vector<std::string> rows = {"ZiDidiRera plug-in status",
                                   Row("version", SafeText(s.version, 40))};
  if (s.vendorLoaded) {
    rows.push_back(Row("vendor library", "loaded from " + SafeText(s.vendorPath, kTextBytes)));
    rows.push_back(Row("vendor functions", s.vendorMissing.empty()
                                               ? "all found"
                                               : "missing " + Joined(s.vendorMissing, ", ")));
  } else {
    if (!s.vendorLoadError.empty()) {
      rows.push_back(Row("vendor library", "not loaded: " + SafeText(s.vendorLoadError, 400)));
      rows.push_back(Row("", "looked at:"));
    } else {
      rows.push_back(
          Row("vendor library", s.vendorLooked.empty() ? "not loaded" : "not found; looked at:"));
    }
    for (const std::string& place : s.vendorLooked)
      rows.push_back(Row("", "  " + SafeText(place, kTextBytes)));
    rows.push_back(Row("vendor functions", "none looked up (no vendor library)"));
  }
  rows.push_back(Row("logged in", s.loggedIn ? "yes" : "no"));
  rows.push_back(Row("last login", LoginText(s)));
  rows.push_back(Row("connection callback", AgoText(s.lastConnectionMs)));
  rows.push_back(Row("last push", AgoText(s.lastPushMs)));
  rows.push_back(Row("code lists", CodeListsText(s)));
  rows.push_back(Row("subscriptions", std::to_string(s.subscribedInstruments) + " instruments, " +
                                          std::to_string(s.subscribedClients) + " clients"));
  rows.push_back(Row("responses", std::to_string(s.responsesStored) + " stored, " +
                                      Count(s.responsesSent) + " sent, " + Count(s.hostFailures) +
                                      " host callback failures"));
  rows.push_back(Row("pushes", Count(s.pushes) + " records"));
  rows.push_back(Row("log", LogText(s)));
  return rows;
}

std::string ConnectionText(const StatusReport& s, double sinceMs) {
  if (!s.loggedIn) {
    return "not logged in" +
           (s.loginReason.empty() ? std::string() : ": " + SafeText(s.loginReason, 60));
  }
  return "logged in, last push " +
         (s.lastPushMs < 0 ? std::string("none yet") : AgoText(s.lastPushMs + sinceMs));
}

bool LoginCannotSucceed(const StatusReport& s) {
  return !s.vendorLoaded || s.loginOutcome == "stopped";
}

std::string NoAnswerCause(const StatusReport& s, const std::string& codes,
                          const std::string& settingsPath) {
  if (!s.vendorLoaded) {
    if (!s.vendorLoadError.empty()) {
      return "the plug-in's vendor library is there but did not load: " +
             SafeText(s.vendorLoadError, 400);
    }
    if (s.vendorLooked.empty()) return "the plug-in has no vendor library";
    std::string cause = "the plug-in found no vendor library (libtds); it looked at:";
    for (const std::string& place : s.vendorLooked) cause += "\n    " + SafeText(place, kTextBytes);
    return cause;
  }
  if (!s.vendorMissing.empty()) {
    return "the vendor library " + SafeText(s.vendorPath, kTextBytes) + " lacks " +
           Joined(s.vendorMissing, ", ");
  }
  if (!s.loggedIn) return LoginCause(s, settingsPath);
  std::string cause = "the plug-in is logged in, but the vendor answered none of these codes:";
  for (const std::string& code : SplitCodes(codes)) cause += "\n  " + NoQuoteText(code, &s);
  return cause;
}

std::string NoQuoteText(const std::string& code, const StatusReport* status) {
  const std::string text = "no quote for " + SafeText(code, 32);
  const std::size_t colon = code.find(':');
  if (colon != std::string::npos) {
    const std::string number = code.substr(colon + 1);
    if (std::string(MarketName(number)) == "?") {
      return text + ": " + SafeText(number, 16) + " is no market number (16 to 22, 32 to 37)";
    }
    if (status == nullptr || !status->loggedIn) return text + " (unknown code or market?)";
    return text + ": the vendor knows no code " + SafeText(code.substr(0, colon), 32) + " in " +
           MarketName(number);
  }
  if (status == nullptr) return text + " (unknown code or market?)";
  if (status->lastCodeListsMs < 0 || CodeListsEmpty(*status)) {
    return text +
           ": a code without its market is looked up in the code lists, which the plug-in "
           "has not fetched; give the market too (code:number)";
  }
  // The plug-in looked it up in the code lists: either none holds it (then the plug-in
  // asked nothing), or one does and the vendor sent nothing. Only its log tells which.
  return text +
         ": the vendor sent nothing for it (no market's code list holds it, or the vendor has "
         "no quote for it; the plug-in's log tells which)";
}

std::string LogWarning(const StatusReport& s) {
  if (s.logState != "failed") return std::string();
  return "warning: the plug-in's log cannot be written: " + SafeText(s.logPath, kTextBytes) + ": " +
         SafeText(s.logReason, kTextBytes);
}

}  // namespace host
