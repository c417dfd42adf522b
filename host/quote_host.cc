// quote-host: drives the ZiDidiRera quote plug-in from the command line. It loads the
// plug-in, logs in, asks a snapshot of the codes, subscribes them, shows what arrives
// (a live board, plain lines, or JSON lines), and unsubscribes at the end.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "host/args.h"
#include "host/board.h"
#include "host/inbox.h"
#include "host/plugin_session.h"
#include "host/views.h"
#include "platform/platform.h"
#include "vendor/settings.h"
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
constexpr const char* kSettingsHelp =
    "  The plug-in reads the vendor account from it. Write it like this:\n"
    "    [vendor]\n"
    "    account   = your account\n"
    "    password  = your password\n"
    "    endpoint1 = quotes.example.net   ; host name\n"
    "    endpoint2 = 192.0.2.10           ; dotted IPv4\n"
    "    endpoint3 = 192.0.2.11           ; dotted IPv4";

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

void Fail(const std::string& message) { std::fprintf(stderr, "quote-host: %s\n", message.c_str()); }

// The plug-in beside the program (the build folder, the Windows package); else, for an
// installed quote-host, the one in the plug-in's install folder.
std::string DefaultPluginPath() {
  static const char anchor = 0;
  const std::string folder = platform::ModuleFolderOf(&anchor);
  const std::string beside = folder + host::kPluginFileName;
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

// The plug-in reads its settings at login and fails it silently; a host that checks
// them first can say what is wrong. Nothing read here is printed.
bool CheckSettings(const std::string& settingsPath) {
  vendor::VendorSettings settings;
  switch (vendor::LoadVendorSettings(settingsPath, settings)) {
    case vendor::SettingsResult::kOk:
      return true;
    case vendor::SettingsResult::kNoFile:
      Fail("no settings file " + settingsPath + "\n" + kSettingsHelp);
      return false;
    case vendor::SettingsResult::kMalformed:
      Fail("settings file " + settingsPath +
           ": a line is neither blank, a comment, a [section] nor name = value\n" + kSettingsHelp);
      return false;
    case vendor::SettingsResult::kMissingKey:
      Fail("settings file " + settingsPath +
           ": account, password, endpoint1, endpoint2 and endpoint3 are all needed under"
           " [vendor]\n" +
           kSettingsHelp);
      return false;
    case vendor::SettingsResult::kBadEndpoint:
      Fail("settings file " + settingsPath +
           ": endpoint1 must be a host name, endpoint2 and endpoint3 dotted IPv4 addresses");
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
// view, and keeps the clock.
class CHostLoop {
 public:
  CHostLoop(host::CResponseInbox& inbox, host::CHostView& view)
      : m_inbox(inbox), m_view(view), m_start(std::chrono::steady_clock::now()) {}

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
      m_view.Show(response, m_board, now);
      answered = answered || IsAnswerTo(response, snapshotId);
    }
    return answered;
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

  void Stream(double seconds) {
    const double deadline = seconds >= 0 ? Now() + seconds : -1;
    while (!Stopped() && (deadline < 0 || Now() < deadline)) {
      Pump(kPollInterval);
      m_view.Refresh(m_board, Now());
    }
  }

  void Finish() { m_view.Finish(m_board, Now()); }

  const host::CQuoteBoard& Board() const { return m_board; }

 private:
  host::CResponseInbox& m_inbox;
  host::CHostView& m_view;
  host::CQuoteBoard m_board;
  std::chrono::steady_clock::time_point m_start;
};

void WarnMissing(const host::CQuoteBoard& board, const std::string& codes) {
  for (const std::string& code : host::SplitCodes(codes)) {
    if (!board.HasCode(code)) Fail("no quote for " + code + " (unknown code or market?)");
  }
}

void ReportNoSnapshot(const HostOptions& options, const std::string& settingsPath) {
  Fail("no snapshot answer for " + options.codes + " within " +
       std::to_string(static_cast<int>(kSnapshotWaitSeconds)) +
       " s.\n  The likely cause is the login or the vendor: check the account, password"
       " and endpoints in " +
       settingsPath +
       ",\n  that the vendor library (libtds) is beside the plug-in, and that the vendor "
       "knows these codes.");
}

// A failed write to the output is a failure, as whoever reads it got nothing or not all
// of it; `error` is its errno, 0 when unknown.
int OutputFailed(int error) {
  Fail(error != 0 ? std::string("cannot write the output: ") + std::strerror(error)
                  : std::string("cannot write the output"));
  return kExitFailure;
}

// Writes what ends the run at once (--help, --version); a failed write fails it.
int WriteAndExit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return OutputFailed(errno);
  return 0;
}

// The exit status once the host is done.
int ExitStatus(const host::CHostView& view) {
  if (g_interrupted) return kExitInterrupted;
  return view.Failed() ? OutputFailed(view.Error()) : 0;
}

int RunHost(const HostOptions& options) {
  const std::string path = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  host::CResponseInbox inbox;  // outlives the session, which detaches when it goes
  CPluginSession session;
  if (!OpenPlugin(session, path)) return kExitFailure;
  const std::string settingsPath = session.Folder() + vendor::kSettingsFileName;
  if (!CheckSettings(settingsPath)) return kExitFailure;

  const std::unique_ptr<host::CHostView> view = MakeView(options);
  CHostLoop loop(inbox, *view);
  if (!session.Attach(kHostName, inbox)) {
    Fail("create_plugin of " + path + " handed back no message procedure");
    return kExitFailure;
  }
  session.Login(options.client, options.client);
  if (!loop.AwaitSnapshot(session.Request(host::kReqSnapshot, options.codes, options.client))) {
    if (loop.Stopped()) return ExitStatus(*view);
    ReportNoSnapshot(options, settingsPath);
    return kExitFailure;
  }
  WarnMissing(loop.Board(), options.codes);

  session.Request(host::kReqSubscribe, options.codes, options.client);
  loop.Stream(options.seconds);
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
