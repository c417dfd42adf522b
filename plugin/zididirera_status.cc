// What the plug-in tells of itself: the opt-in diagnostics log, started from the
// settings file's [diagnostics] section, and the answer to "msg_hq_status". Neither
// changes anything for a host that asks for neither.
#include "plugin/callback_gate.h"
#include "plugin/zididirera.h"
#include "queue/queue_items.h"
#include "vendor/settings.h"

// Without a [diagnostics] section that names a file nothing is opened and no thread
// starts. The figures callback runs on the log's writer thread, which outlives the
// instance where the instance is never destroyed: it comes in through the gate, as
// every road does, and is turned away once the instance is going.
void CZiDidiRera::StartDiagnostics() {
  vendor::DiagnosticsSettings settings;
  vendor::LoadDiagnosticsSettings(vendor::SettingsPath(), settings);
  if (settings.logPath.empty()) return;
  diagnostics::LogConfig config;
  config.path = settings.logPath;
  config.level = settings.level;
  Diagnostics.Start(config, [this](diagnostics::CFigures& figures) {
    ThroughGate(diagnostics::Role::kLog, 0, [&] {
      AddFigures(figures);
      return 0;
    });
  });
  for (const std::string& note : settings.notes) {
    Diagnostics.SettingsNote(diagnostics::Role::kHost, note);
  }
}

void CZiDidiRera::AddFigures(diagnostics::CFigures& figures) {
  const SubscriptionCounts counts = CountSubscriptions();
  const bool loggedIn = GetLoginState();
  figures.Add("subscribed_instruments", counts.instruments)
      .Add("subscribed_clients", counts.clients)
      .Add("logged_in", loggedIn ? 1 : 0);
}

CZiDidiRera::SubscriptionCounts CZiDidiRera::CountSubscriptions() {
  SectionGuard guard(SubscriptionLock);
  return SubscriptionCounts{SubscribedInstruments, static_cast<long>(InstrumentsByClient.size())};
}

// The envelope of every response, without the "REQTYPE" of a pushed quote, since no
// request asked for this one.
int CZiDidiRera::OnHqStatus(const char* /*source*/, CUIData& message) {
  Diagnostics.StatusAsked(message);
  diagnostics::PluginStatus status = Diagnostics.Status();
  status.loggedIn = GetLoginState();
  const SubscriptionCounts counts = CountSubscriptions();
  status.subscribedInstruments = counts.instruments;
  status.subscribedClients = counts.clients;
  status.lastException = LastSwallowedException();
  CQueueRespData response;
  response.RemoveData("REQTYPE");
  response.SetData("SrcServer", kResponseServerName);
  response.SetData("thread_name", kResponseThreadName);
  diagnostics::FillStatusResponse(status, message, response);
  return SendToHost(&response) == 0 ? 0 : -1;
}
