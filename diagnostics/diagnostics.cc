/*
 * Sends what happens in the plug-in along two routes. Vendor and login calls update the book under
 * m_mutex, which Status copies out, and the event calls hand m_log a fixed event text with
 * name=value figures. The book is written whether or not the log runs, so Status answers without
 * one. Failures and throws of the host callback are only counted where they occur; the log's
 * writer thread turns the counts into lines when it calls Tick. m_mutex is released before m_log
 * is called, so the two objects' locks are not nested here.
 */
#include "diagnostics/diagnostics.h"

#include <utility>

#include "platform/platform.h"

namespace diagnostics {
namespace {

// The log limits bursts per event text, so a text of its own for each reason keeps a flood of one
// kind from holding back the others.
const char* IgnoredEvent(Ignored why) {
  switch (why) {
    case Ignored::kUnknownMessage:
      return "message ignored: unknown msg_type";
    case Ignored::kNoVendor:
      return "request ignored: no vendor library";
    case Ignored::kNoParams:
      return "request ignored: no Params";
    case Ignored::kNoCodes:
      return "request ignored: no codes";
    case Ignored::kNoCodeResolved:
      return "request ignored: no code resolved";
    case Ignored::kUnknownType:
      return "request ignored: unknown REQTYPE";
    case Ignored::kNotLoggedIn:
      return "request ignored: not logged in";
  }
  // Reached only by a value outside the enumerators, as the switch names each of them.
  return "request ignored";
}

// The figures that name a host message: its id and client, then what else it carries.
CFigures MessageFigures(const CUIData& message) {
  CFigures figures;
  figures.Add("id", message.GetDataString("id")).Add("from", message.GetDataString("From"));
  return figures;
}

// Markets come in the map's key order, each followed directly by its list: {"A": "[1]", "B":
// "[2]"} gives A[1] B[2]. CFigures::Add then quotes the value because of the space, and an empty
// map shows as resolved="".
std::string ResolvedText(const std::map<std::string, std::string>& codes) {
  std::string text;
  for (const auto& [market, list] : codes) {
    if (!text.empty()) text += ' ';
    text += market + list;
  }
  return text;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += "; ";
    text += item;
  }
  return text;
}

}  // namespace

CDiagnostics::~CDiagnostics() { Stop(); }

// The fields set here belong to the writer thread and have no lock, so they must be in place
// before m_log.Start creates that thread. False does not always mean that no writer runs: if only
// the file failed to open, the writer goes on and tries it again later.
bool CDiagnostics::Start(const LogConfig& config, FiguresSource figures, uint32_t figuresMs) {
  m_figures = std::move(figures);
  m_figuresMs = figuresMs;
  m_countedMs = config.burstWindowMs;
  // Reported totals begin at zero, so calls counted before the start appear in the first report.
  m_reported = Reported();
  // Counting from now puts the first figures line a full figuresMs after the start; left at 0, it
  // could come with the first tick.
  m_reported.figuresAtMs = platform::MonotonicMs();
  // The tick holds a bare this, so the writer must have ended before this object's members go.
  m_log.SetTick([this](uint64_t nowMs, bool last) { Tick(nowMs, last); });
  return m_log.Start(config);
}

void CDiagnostics::Stop() { m_log.Stop(); }

// ---------------------------------------------------------------- the vendor library

void CDiagnostics::VendorLoaded(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_book.vendorLoaded = true;
    m_book.vendorPath = path;
    // Path and searched places exclude each other in the status: each of the two outcomes clears
    // what the other one recorded.
    m_book.vendorLooked.clear();
  }
  m_log.WriteWith(Level::kInfo, Role::kHost, "vendor library loaded",
                  [&] { return CFigures().Add("path", path).Text(); });
}

void CDiagnostics::VendorNotFound(const std::vector<std::string>& looked) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_book.vendorLoaded = false;
    m_book.vendorPath.clear();
    m_book.vendorLooked = looked;
  }
  m_log.WriteWith(Level::kError, Role::kHost, "vendor library not found",
                  [&] { return CFigures().Add("looked", Joined(looked)).Text(); });
}

void CDiagnostics::VendorFunctionMissing(const char* name) {
  // Building a std::string from a null pointer is undefined, so null becomes an empty name.
  const std::string function = name != nullptr ? name : "";
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Names accumulate: neither VendorLoaded nor VendorNotFound clears the list, and a name told
    // twice is listed twice.
    m_book.vendorMissing.push_back(function);
  }
  m_log.WriteWith(Level::kError, Role::kHost, "vendor function missing",
                  [&] { return CFigures().Add("name", function).Text(); });
}

// Only logged. The book has no field for this, so the status goes on showing the library as
// loaded.
void CDiagnostics::VendorNoInstance() {
  m_log.Write(Level::kError, Role::kHost, "vendor instance not created");
}

// ---------------------------------------------------------------- logins

void CDiagnostics::SettingsRead(Role role, const std::string& path) {
  m_log.WriteWith(Level::kInfo, role, "settings read",
                  [&] { return CFigures().Add("path", path).Text(); });
}

void CDiagnostics::SettingsNote(Role role, const std::string& note) {
  m_log.WriteWith(Level::kInfo, role, "settings note",
                  [&] { return CFigures().Add("reason", note).Text(); });
}

// Sets all the login fields under one lock, so that Status cannot pair the outcome of one attempt
// with the reason of another. With hasStatus false the status is a mere filler. The time is
// stamped for failed attempts too.
void CDiagnostics::NoteLogin(LoginOutcome outcome, bool hasStatus, int32_t status,
                             const std::string& reason) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_book.loginOutcome = outcome;
  m_book.hasLoginStatus = hasStatus;
  m_book.loginStatus = status;
  m_book.loginReason = reason;
  m_book.lastLoginMs = platform::MonotonicMs();
}

void CDiagnostics::LoginStopped(Role role, const std::string& reason) {
  NoteLogin(LoginOutcome::kStopped, false, 0, reason);
  m_log.WriteWith(Level::kError, role, "login stopped",
                  [&] { return CFigures().Add("reason", reason).Text(); });
}

void CDiagnostics::LoginTried(Role role, std::size_t endpointsRegistered) {
  m_log.WriteWith(Level::kInfo, role, "login tried",
                  [&] { return CFigures().Add("endpoints", endpointsRegistered).Text(); });
}

void CDiagnostics::LoginRefused(Role role, int32_t status) {
  // The sentence is for the status; the log line carries the bare number.
  NoteLogin(LoginOutcome::kRefused, true, status,
            "the vendor refused the login: status " + std::to_string(status));
  m_log.WriteWith(Level::kError, role, "login refused",
                  [&] { return CFigures().Add("status", status).Text(); });
}

// Shares outcome and event text with LoginRefused, and so its burst limit too. hasStatus false and
// result=none tell the two apart.
void CDiagnostics::LoginUnanswered(Role role) {
  NoteLogin(LoginOutcome::kRefused, false, 0, "the vendor gave no login result");
  m_log.Write(Level::kError, role, "login refused", "result=none");
}

void CDiagnostics::LoggedIn(Role role, int32_t status) {
  // The empty reason wipes the one left by an earlier failed attempt.
  NoteLogin(LoginOutcome::kLoggedIn, true, status, "");
  m_log.WriteWith(Level::kInfo, role, "logged in",
                  [&] { return CFigures().Add("status", status).Text(); });
}

void CDiagnostics::CodeListsFetched(Role role, const std::vector<MarketCount>& counts) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_book.codeLists = counts;
    m_book.lastCodeListsMs = platform::MonotonicMs();
  }
  m_log.WriteWith(Level::kInfo, role, "code lists fetched", [&] {
    CFigures figures;
    for (const MarketCount& count : counts) {
      // A negative count is written as none, which keeps it apart from a list of 0 codes: -1 gives
      // none, 0 gives 0. The book keeps the raw number.
      if (count.codes < 0) {
        figures.Add(count.market, "none");
      } else {
        figures.Add(count.market, count.codes);
      }
    }
    return figures.Text();
  });
}

void CDiagnostics::ConnectionCallback() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_book.lastConnectionMs = platform::MonotonicMs();
  }
  m_log.Write(Level::kInfo, Role::kVendor, "connection callback");
}

void CDiagnostics::Resubscribed(Role role, std::size_t instruments, std::size_t markets) {
  m_log.WriteWith(Level::kInfo, role, "resubscribed", [&] {
    return CFigures().Add("instruments", instruments).Add("markets", markets).Text();
  });
}

// ---------------------------------------------------------------- delivery and the feed

void CDiagnostics::DeliveryStarted(uint32_t intervalMs, bool changesOnly, bool feedState,
                                   uint32_t quietAfterMs) {
  m_log.WriteWith(Level::kInfo, Role::kHost, "delivery", [&] {
    return CFigures()
        .Add("interval_ms", static_cast<long>(intervalMs))
        .Add("changes_only", changesOnly ? "yes" : "no")
        .Add("feed_state", feedState ? "yes" : "no")
        .Add("quiet_after_ms", static_cast<long>(quietAfterMs))
        .Text();
  });
}

void CDiagnostics::VendorCallSlow(Role role, const char* function, uint64_t ms, bool ended) {
  // The two states have separate event texts, so reports of a running call do not use up the burst
  // allowance of the one that tells its end.
  m_log.WriteWith(Level::kInfo, role, ended ? "slow vendor call" : "vendor call running", [&] {
    return CFigures()
        .Add("function", function != nullptr ? function : "")
        .Add("ms", static_cast<long>(ms))
        .Text();
  });
}

void CDiagnostics::FeedQuiet(int64_t quietMs) {
  m_log.WriteWith(Level::kInfo, Role::kResponse, "feed quiet",
                  [&] { return CFigures().Add("quiet_ms", static_cast<long>(quietMs)).Text(); });
}

void CDiagnostics::FeedResumed(int64_t quietMs) {
  m_log.WriteWith(Level::kInfo, Role::kResponse, "feed resumed",
                  [&] { return CFigures().Add("quiet_ms", static_cast<long>(quietMs)).Text(); });
}

// ---------------------------------------------------------------- host messages

void CDiagnostics::MessageIgnored(Ignored why, const CUIData& message) {
  m_log.WriteWith(Level::kInfo, Role::kHost, IgnoredEvent(why), [&] {
    CFigures figures = MessageFigures(message);
    // Shows the field that explains the refusal: an unknown message is told by its msg_type, the
    // other reasons by the request type.
    if (why == Ignored::kUnknownMessage) {
      figures.Add("msg_type", message.GetDataString("msg_type"));
    } else {
      figures.Add("reqtype", message.GetDataString("REQTYPE"));
    }
    return figures.Text();
  });
}

void CDiagnostics::CodesRefused(const CUIData& message, std::size_t count,
                                const std::string& first) {
  m_log.WriteWith(Level::kInfo, Role::kHost, "codes refused", [&] {
    return MessageFigures(message)
        .Add("reqtype", message.GetDataString("REQTYPE"))
        .Add("refused", count)
        .Add("first", first)
        .Text();
  });
}

void CDiagnostics::Request(const CUIData& message,
                           const std::map<std::string, std::string>& codes) {
  m_log.WriteWith(Level::kDebug, Role::kHost, "request", [&] {
    return MessageFigures(message)
        .Add("reqtype", message.GetDataString("REQTYPE"))
        .Add("resolved", ResolvedText(codes))
        .Text();
  });
}

void CDiagnostics::Unsubscribed(const CUIData& message, std::size_t instruments) {
  m_log.WriteWith(Level::kInfo, Role::kHost, "unsubscribed",
                  [&] { return MessageFigures(message).Add("instruments", instruments).Text(); });
}

void CDiagnostics::StatusAsked(const CUIData& message) {
  m_log.WriteWith(Level::kDebug, Role::kHost, "status asked",
                  [&] { return MessageFigures(message).Text(); });
}

// ---------------------------------------------------------------- the writer's tick

void CDiagnostics::Tick(uint64_t nowMs, bool last) {
  ReportCounted(nowMs, last);
  if (!last && m_log.Wants(Level::kDebug) && nowMs - m_reported.figuresAtMs >= m_figuresMs) {
    ReportFigures(nowMs);
  }
}

// What the host's callback did is counted where it happens, under the plug-in's host
// lock; here each kind becomes at most one line per burst window of its own, so that a
// throw right after a failure is not held back by the failure's line.
void CDiagnostics::ReportCounted(uint64_t nowMs, bool last) {
  // One snapshot serves both kinds, so their lines describe the same moment.
  const CounterSnapshot counts = m_counters.Read();
  ReportKind(nowMs, last, counts.hostFailures, Level::kInfo, "host callback failed",
             m_reported.hostFailures, m_reported.failedAtMs);
  ReportKind(nowMs, last, counts.hostThrows, Level::kError, "host callback threw",
             m_reported.hostThrows, m_reported.threwAtMs);
}

// Writes the calls added since this kind's last line. With a 10000 ms window and 3 calls reported,
// a total of 8 after 4000 ms waits; a total of 9 after 10000 ms gives calls=6 total=9. The total
// must never fall below reported, or the unsigned difference wraps.
void CDiagnostics::ReportKind(uint64_t nowMs, bool last, uint64_t total, Level level,
                              const char* event, uint64_t& reported, uint64_t& reportedAtMs) {
  if (total == reported) return;
  // A reportedAtMs of 0 means no line yet, so the first call is told at the next tick. The last
  // tick ignores the window, since nothing later could tell the remainder.
  if (!last && reportedAtMs != 0 && nowMs - reportedAtMs < m_countedMs) return;
  m_log.Write(level, Role::kResponse, event,
              CFigures().Add("calls", total - reported).Add("total", total).Text());
  // Recorded only after the write: if that throws, RunTick swallows the exception and a later tick
  // reports the same calls.
  reported = total;
  reportedAtMs = nowMs;
}

void CDiagnostics::ReportFigures(uint64_t nowMs) {
  // Stamped first, so that a figures source that throws is tried again after a full interval and
  // not at every tick.
  m_reported.figuresAtMs = nowMs;
  const CounterSnapshot counts = m_counters.Read();
  CFigures figures;
  // The average is the total time over the number of flushes, 1200 us over 4 giving 300, and 0
  // before the first flush to avoid dividing by zero.
  figures.Add("pushes", counts.pushes)
      .Add("responses_posted", counts.responsesPosted)
      .Add("backlog", counts.Backlog())
      .Add("responses_stored", counts.responsesStored)
      .Add("responses_sent", counts.responsesSent)
      .Add("flushes", counts.flushes)
      .Add("flush_max_us", m_counters.TakeFlushMax())
      .Add("flush_avg_us", counts.flushes > 0 ? counts.flushMicrosTotal / counts.flushes : 0)
      .Add("host_failures", counts.hostFailures)
      .Add("host_throws", counts.hostThrows);
  // Start's default source is empty, and calling an empty std::function throws. It runs with
  // m_mutex free, which lets it take the plug-in's own locks.
  if (m_figures) m_figures(figures);
  m_log.Write(Level::kDebug, Role::kLog, "figures", figures.Text());
}

// ---------------------------------------------------------------- the status

PluginStatus CDiagnostics::Status() const {
  // One clock reading serves all the ages, so they can be compared with each other.
  const uint64_t now = platform::MonotonicMs();
  PluginStatus status;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    status.vendorLoaded = m_book.vendorLoaded;
    status.vendorPath = m_book.vendorPath;
    status.vendorLooked = m_book.vendorLooked;
    status.vendorMissing = m_book.vendorMissing;
    status.loginOutcome = m_book.loginOutcome;
    status.hasLoginStatus = m_book.hasLoginStatus;
    status.loginStatus = m_book.loginStatus;
    status.loginReason = m_book.loginReason;
    // The book holds clock readings, the status ages: the fields share their names but not their
    // meaning.
    status.lastLoginMs = AgeMs(m_book.lastLoginMs, now);
    status.lastConnectionMs = AgeMs(m_book.lastConnectionMs, now);
    status.lastCodeListsMs = AgeMs(m_book.lastCodeListsMs, now);
    status.codeLists = m_book.codeLists;
  }
  // Read after m_mutex is released, so the counts may include events later than the copied book.
  const CounterSnapshot counts = m_counters.Read();
  status.lastPushMs = AgeMs(counts.lastPushMs, now);
  status.responsesStored = static_cast<long>(counts.responsesStored);
  status.pushes = counts.pushes;
  status.responsesSent = counts.responsesSent;
  // The status gives one sum where the log keeps two kinds: 3 failures and 2 throws show as 5.
  status.hostFailures = counts.hostFailures + counts.hostThrows;
  status.log = m_log.Status();
  return status;
}

}  // namespace diagnostics
