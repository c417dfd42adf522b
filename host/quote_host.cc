// quote-host: drives the ZiDidiRera quote plug-in from the command line. It loads the
// plug-in, logs in, asks a snapshot of the codes, subscribes them, shows what arrives
// (a live board, plain lines, or JSON lines), and unsubscribes at the end. When nothing
// arrives it asks the plug-in's status ("msg_hq_status") and tells why; --status prints
// that status alone.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "host/args.h"
#include "host/board.h"
#include "host/inbox.h"
#include "host/plugin_session.h"
#include "host/status.h"
#include "host/views.h"
#include "platform/platform.h"
#include "zididirera/version.h"

namespace {

using host::CPluginSession;
using host::HostOptions;

constexpr const char* kHostName = "quote-host";
constexpr double kSnapshotWaitSeconds = 3.0;
constexpr std::chrono::milliseconds kPollInterval{100};
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
// Where the plug-in reads its settings: in its own folder, unless the environment
// names another file.
constexpr const char* kSettingsFileName = "zididirera.ini";
constexpr const char* kSettingsVariable = "ZIDIDIRERA_SETTINGS";
// How often the board asks the plug-in's status for its header.
constexpr double kStatusEverySeconds = 1.0;

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

void Fail(const std::string& message) { std::fprintf(stderr, "quote-host: %s\n", message.c_str()); }

// The plug-in beside the program (the build folder, the Windows package); else, for an
// installed quote-host, the one in the plug-in's install folder.
std::string DefaultPluginPath() {
  static const char anchor = 0;
  const std::string folder = platform::ModuleFolderOf(&anchor);
  std::string beside = folder + host::kPluginFileName;
#if defined(ZIDIDIRERA_INSTALLED_PLUGIN_FOLDER)
  if (!std::ifstream(beside).is_open()) {
    return folder + ZIDIDIRERA_INSTALLED_PLUGIN_FOLDER + host::kPluginFileName;
  }
#endif
  return beside;
}

bool OpenPlugin(CPluginSession& session, const std::string& path) {
  switch (session.Open(path)) {
    case CPluginSession::OpenResult::kOk:
      return true;
    case CPluginSession::OpenResult::kNotFound:
      Fail("plug-in library not found: " + path + " (give one with --plugin PATH)");
      return false;
    case CPluginSession::OpenResult::kNotLoadable:
      Fail("cannot load the plug-in library " + path +
           " (wrong platform, or a library it needs is missing beside it)");
      return false;
    case CPluginSession::OpenResult::kNoEntry:
      Fail(path + " has no create_plugin: it is not the ZiDidiRera plug-in");
      return false;
  }
  return false;
}

std::unique_ptr<host::CHostView> MakeView(const HostOptions& options) {
  if (options.json) return host::MakeJsonView(stdout);
  if (!platform::IsTerminal(1)) return host::MakePlainView(stdout);
  host::BoardView look;
  look.client = options.client;
  look.seconds = options.seconds;
  look.colour = true;
  return host::MakeBoardView(stdout, look);
}

bool IsAnswerTo(const CUIData& response, const std::string& snapshotId) {
  return !snapshotId.empty() && response.GetDataLong("DATATYPE") == host::kSnapshotDataType &&
         response.GetDataString("UUID") == snapshotId;
}

// The host's main loop: takes what the plug-in delivered, hands it to the board and the
// view (status responses to the board alone), and keeps the clock.
class CHostLoop {
 public:
  CHostLoop(host::CResponseInbox& inbox, host::CHostView& view, CPluginSession& session,
            const std::string& client)
      : m_inbox(inbox),
        m_view(view),
        m_session(session),
        m_client(client),
        m_start(std::chrono::steady_clock::now()) {}

  double Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  }

  // Takes one batch, waiting up to `wait`; true when the snapshot answer `snapshotId`
  // was in it.
  bool Pump(std::chrono::milliseconds wait, const std::string& snapshotId = std::string()) {
    bool answered = false;
    for (const CUIData& response : m_inbox.Take(wait)) {
      const double now = Now();
      m_board.Take(response, now);
      if (!host::IsStatusResponse(response)) m_view.Show(response, m_board, now);
      answered = answered || IsAnswerTo(response, snapshotId);
    }
    return answered;
  }

  // The plug-in's status, asked now; null when it answers none.
  const host::StatusReport* AskStatus() {
    const int before = m_board.Statuses();
    m_session.RequestStatus(m_client);
    Pump(std::chrono::milliseconds(0));
    m_statusAskedAt = Now();
    return m_board.Statuses() > before ? m_board.Status() : nullptr;
  }

  // Interrupted, or the output can no longer be written.
  bool Stopped() const { return g_interrupted != 0 || m_view.Failed(); }

  bool AwaitSnapshot(const std::string& snapshotId) {
    const double deadline = Now() + kSnapshotWaitSeconds;
    bool answered = Pump(std::chrono::milliseconds(0), snapshotId);
    while (!answered && !Stopped() && Now() < deadline) {
      answered = Pump(kPollInterval, snapshotId);
    }
    Pump(std::chrono::milliseconds(0));  // the answers of the other markets
    return answered;
  }

  // `askStatus`: for the board's header, which shows the connection state.
  void Stream(double seconds, bool askStatus) {
    const double deadline = seconds >= 0 ? Now() + seconds : -1;
    while (!Stopped() && (deadline < 0 || Now() < deadline)) {
      if (askStatus && Now() - m_statusAskedAt >= kStatusEverySeconds) AskStatus();
      Pump(kPollInterval);
      m_view.Refresh(m_board, Now());
    }
  }

  void Finish() { m_view.Finish(m_board, Now()); }

  const host::CQuoteBoard& Board() const { return m_board; }

 private:
  host::CResponseInbox& m_inbox;
  host::CHostView& m_view;
  CPluginSession& m_session;
  const std::string m_client;
  host::CQuoteBoard m_board;
  std::chrono::steady_clock::time_point m_start;
  double m_statusAskedAt = -1e9;
};

void WarnMissing(const host::CQuoteBoard& board, const std::string& codes) {
  for (const std::string& code : host::SplitCodes(codes)) {
    if (!board.HasCode(code)) Fail(host::NoQuoteText(code, board.Status()));
  }
}

// Without a status the cause can only be guessed.
void ReportNoSnapshot(const HostOptions& options, const host::StatusReport* status,
                      const std::string& settingsPath) {
  const std::string head = "no snapshot answer for " + options.codes + " within " +
                           std::to_string(static_cast<int>(kSnapshotWaitSeconds)) + " s";
  if (status != nullptr) {
    Fail(head + ": " + host::NoAnswerCause(*status, options.codes, settingsPath));
    return;
  }
  Fail(head + ".\n  The plug-in answered no status request (msg_hq_status), so the cause is " +
       "unknown.\n  Check the account, password and endpoints in " + settingsPath +
       ",\n  that the vendor library (libtds) is beside the plug-in, and that the vendor knows "
       "these codes.");
}

// A failed write to the output is a failure, as whoever reads it got nothing or not all
// of it; `error` is its errno, 0 when unknown.
int OutputFailed(int error) {
  Fail(error != 0 ? std::string("cannot write the output: ") + std::strerror(error)
                  : std::string("cannot write the output"));
  return kExitFailure;
}

// Whether what was written to standard output reached it.
bool StdoutWritten() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

// Writes what ends the run at once (--help, --version); a failed write fails it.
int WriteAndExit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return StdoutWritten() ? 0 : OutputFailed(errno);
}

// The exit status once the host is done.
int ExitStatus(const host::CHostView& view) {
  if (g_interrupted) return kExitInterrupted;
  return view.Failed() ? OutputFailed(view.Error()) : 0;
}

bool Attach(CPluginSession& session, host::CResponseInbox& inbox, const std::string& path) {
  if (session.Attach(kHostName, inbox)) return true;
  Fail("create_plugin of " + path + " handed back no message procedure");
  return false;
}

// The settings file the plug-in reads, as it chooses it.
std::string SettingsPathOf(const CPluginSession& session) {
  const char* named = std::getenv(kSettingsVariable);
  if (named != nullptr && named[0] != '\0') return named;
  return session.Folder() + kSettingsFileName;
}

// --status: logs in, so that the status tells how a login ends, and prints the status;
// with --no-login only what the plug-in knows without one.
int RunStatus(const HostOptions& options, CPluginSession& session, host::CResponseInbox& inbox,
              const std::string& path) {
  if (!Attach(session, inbox, path)) return kExitFailure;
  if (!options.noLogin) session.Login(options.client, options.client);
  const std::string id = session.RequestStatus(options.client);
  CUIData answer;
  bool answered = false;
  for (const CUIData& response : inbox.Take(std::chrono::milliseconds(0))) {
    if (host::IsStatusResponse(response) && response.GetDataString("UUID") == id) {
      answer = response;
      answered = true;
    }
  }
  session.Detach();
  host::StatusReport status;
  if (!answered || !host::ReadStatus(answer, status)) {
    Fail("the plug-in " + path + " answered no status request (msg_hq_status)");
    return kExitFailure;
  }
  if (options.json) {
    std::fputs((answer.ToJson() + "\n").c_str(), stdout);
  } else {
    for (const std::string& row : host::StatusTable(status)) {
      std::fprintf(stdout, "%s\n", row.c_str());
    }
  }
  if (!StdoutWritten()) return OutputFailed(errno);
  if (options.noLogin) return status.vendorLoaded ? 0 : kExitFailure;
  return status.loggedIn ? 0 : kExitFailure;
}

int RunHost(const HostOptions& options) {
  const std::string path = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  host::CResponseInbox inbox;  // outlives the session, which detaches when it goes
  CPluginSession session;
  if (!OpenPlugin(session, path)) return kExitFailure;
  if (options.status) return RunStatus(options, session, inbox, path);
  const std::string settingsPath = SettingsPathOf(session);

  const std::unique_ptr<host::CHostView> view = MakeView(options);
  CHostLoop loop(inbox, *view, session, options.client);
  if (!Attach(session, inbox, path)) return kExitFailure;
  session.Login(options.client, options.client);
  const host::StatusReport* status = loop.AskStatus();
  if (status != nullptr && !host::LogWarning(*status).empty()) Fail(host::LogWarning(*status));
  // A login that no retry can mend (its settings, no vendor library) fails the run now.
  if (status != nullptr && host::LoginCannotSucceed(*status)) {
    Fail("cannot log in: " + host::NoAnswerCause(*status, options.codes, settingsPath));
    return kExitFailure;
  }
  if (!loop.AwaitSnapshot(session.Request(host::kReqSnapshot, options.codes, options.client))) {
    if (loop.Stopped()) return ExitStatus(*view);
    ReportNoSnapshot(options, loop.AskStatus(), settingsPath);
    return kExitFailure;
  }
  WarnMissing(loop.Board(), options.codes);

  session.Request(host::kReqSubscribe, options.codes, options.client);
  loop.Stream(options.seconds, view->ShowsConnection());
  session.Request(host::kReqUnsubscribe, options.codes, options.client);
  session.Detach();
  loop.Pump(std::chrono::milliseconds(0));
  loop.Finish();
  return ExitStatus(*view);
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  std::string error;
  if (!host::ParseHostArgs(argc, argv, options, error)) {
    Fail(error + " (see quote-host --help)");
    return kExitUsage;
  }
  if (options.help) return WriteAndExit(host::UsageText());
  if (options.version) {
    return WriteAndExit(std::string(kHostName) + " " + ZIDIDIRERA_VERSION_STRING + "\n");
  }
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  return RunHost(options);
}
