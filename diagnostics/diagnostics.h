// CDiagnostics: everything the plug-in tells about itself, in one member. It keeps the
// counters of the hot paths, what the status message reports (the vendor library, the
// last login, when things last happened, the code lists), and the opt-in log, and
// turns each event of the plug-in into both: a call records it for the status and, when
// the log wants it, writes its line.
//
// Each event has one text, so that a log can be searched for it (docs/diagnostics.md
// lists them). Events carry figures and reasons only: nothing here reads the settings,
// and no call takes a value from them, so the password cannot reach the log.
//
// Safe for concurrent use. The push path uses Count() alone, and so does the response
// thread's flush (the feed's lines come after it); every other call may lock and
// allocate, so it is made with no plug-in lock held that a request or the host may wait
// on (SubscriptionLock, HostLock). Start and Stop are the owner's.
#ifndef ZIDIDIRERA_DIAGNOSTICS_DIAGNOSTICS_H_
#define ZIDIDIRERA_DIAGNOSTICS_DIAGNOSTICS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/counters.h"
#include "diagnostics/log.h"
#include "diagnostics/status.h"
#include "norvale/norvale_base.h"

namespace diagnostics {

// Why a message from the host ended in nothing.
enum class Ignored {
  kUnknownMessage,  // its "msg_type" names no message the plug-in takes
  kNoVendor,        // no vendor library or instance
  kNoParams,        // no "Params" container
  kNoCodes,         // "Params" holds no code text
  kNoCodeResolved,  // none of its codes resolved to a market
  kUnknownType,     // its "REQTYPE" names no request
  kNotLoggedIn,     // the vendor session is not logged in, and logging in failed
};

class CDiagnostics {
 public:
  // The plug-in's own figures for the periodic line, added to the counters'.
  using FiguresSource = std::function<void(CFigures& figures)>;

  static constexpr uint32_t kFiguresMs = 60000;

  CDiagnostics() = default;
  CDiagnostics(const CDiagnostics&) = delete;
  CDiagnostics& operator=(const CDiagnostics&) = delete;
  ~CDiagnostics();  // stops the log

  // Starts the log as configured (see CDiagnosticsLog::Start), with the periodic
  // figures every `figuresMs` at debug; false when it is off or failed. `figures` runs
  // on the log's writer thread; it may take plug-in locks, and it only counts under them.
  bool Start(const LogConfig& config, FiguresSource figures = FiguresSource(),
             uint32_t figuresMs = kFiguresMs);
  // Ends the log (CDiagnosticsLog::Stop), with a last report of what was counted.
  void Stop();

  CDiagnosticCounters& Count() { return m_counters; }
  CDiagnosticsLog& Log() { return m_log; }

  // --- The vendor library, as the plug-in loads it (role host).
  void VendorLoaded(const std::string& path);
  void VendorNotFound(const std::vector<std::string>& looked);
  void VendorFunctionMissing(const char* name);
  void VendorNoInstance();  // the library made no instance

  // --- Logins, on the host's threads (kHost) or in the connection callback (kVendor).
  void SettingsRead(Role role, const std::string& path);
  // The settings file's own notes that do not stop a login (an unknown level).
  void SettingsNote(Role role, const std::string& note);
  void LoginStopped(Role role, const std::string& reason);  // before any vendor call
  void LoginTried(Role role, std::size_t endpointsRegistered);
  void LoginRefused(Role role, int32_t status);
  void LoginUnanswered(Role role);  // the vendor's login gave no result
  void LoggedIn(Role role, int32_t status);
  void CodeListsFetched(Role role, const std::vector<MarketCount>& counts);
  void ConnectionCallback();  // role vendor
  void Resubscribed(Role role, std::size_t instruments, std::size_t markets);

  // --- Delivery and the feed's state.
  // The [delivery] settings in force, when the plug-in starts (role host).
  void DeliveryStarted(uint32_t intervalMs, bool changesOnly, bool feedState,
                       uint32_t quietAfterMs);
  // A vendor call that has taken `ms` so far (`ended`: it has just returned), in the role
  // of the thread that tells it.
  void VendorCallSlow(Role role, const char* function, uint64_t ms, bool ended);
  // The feed has been quiet for `quietMs`, or moves again after that long (role response).
  void FeedQuiet(int64_t quietMs);
  void FeedResumed(int64_t quietMs);

  // --- Host messages (role host).
  void MessageIgnored(Ignored why, const CUIData& message);
  // Codes of a data request left out because they name no single instrument: how many,
  // and the first of them as the host sent it.
  void CodesRefused(const CUIData& message, std::size_t count, const std::string& first);
  // At debug: a data request and the markets its codes resolved to (market code to
  // bracketed code list).
  void Request(const CUIData& message, const std::map<std::string, std::string>& codes);
  void Unsubscribed(const CUIData& message, std::size_t instruments);
  void StatusAsked(const CUIData& message);

  // What the status message reports of the above, of the counters and of the log, now.
  // The plug-in adds what only it knows: loggedIn, the subscriptions and clients.
  PluginStatus Status() const;

 private:
  // Under m_mutex.
  struct Book {
    bool vendorLoaded = false;
    std::string vendorPath;
    std::vector<std::string> vendorLooked;
    std::vector<std::string> vendorMissing;
    LoginOutcome loginOutcome = LoginOutcome::kNone;
    bool hasLoginStatus = false;
    int32_t loginStatus = 0;
    std::string loginReason;
    uint64_t lastLoginMs = 0;  // platform::MonotonicMs; 0: never
    uint64_t lastConnectionMs = 0;
    uint64_t lastCodeListsMs = 0;
    std::vector<MarketCount> codeLists;
  };
  // What the last report of the counted events and of the figures saw.
  struct Reported {
    uint64_t hostFailures = 0, hostThrows = 0;
    uint64_t failedAtMs = 0, threwAtMs = 0, figuresAtMs = 0;
  };

  void NoteLogin(LoginOutcome outcome, bool hasStatus, int32_t status, const std::string& reason);
  void Tick(uint64_t nowMs, bool last);
  void ReportCounted(uint64_t nowMs, bool last);
  void ReportKind(uint64_t nowMs, bool last, uint64_t total, Level level, const char* event,
                  uint64_t& reported, uint64_t& reportedAtMs);
  void ReportFigures(uint64_t nowMs);

  CDiagnosticCounters m_counters;
  mutable std::mutex m_mutex;
  Book m_book;
  // The writer thread's.
  FiguresSource m_figures;
  uint32_t m_figuresMs = kFiguresMs;
  uint32_t m_countedMs = 10000;
  Reported m_reported;
  CDiagnosticsLog m_log;  // last: stopped first, while the rest still stands
};

}  // namespace diagnostics

#endif  // ZIDIDIRERA_DIAGNOSTICS_DIAGNOSTICS_H_
