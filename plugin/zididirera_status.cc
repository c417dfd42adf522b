// What the plug-in tells of itself: the opt-in diagnostics log, started from the
// settings file's [diagnostics] section, and the answer to "msg_hq_status". Neither
// changes anything for a host that asks for neither.
#include <algorithm>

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
  AddFeedStatus(status);
  status.lastException = LastSwallowedException();
  CQueueRespData response;
  response.RemoveData("REQTYPE");
  response.SetData("SrcServer", kResponseServerName);
  response.SetData("thread_name", kResponseThreadName);
  diagnostics::FillStatusResponse(status, message, response);
  return SendToHost(&response) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- the feed's state

void CZiDidiRera::AddFeedStatus(diagnostics::PluginStatus& status) {
  const uint64_t now = platform::MonotonicMs();
  vendor::CallsInProgress::Call call;
  if (VendorCalls.Longest(&call)) {
    status.vendorCall = call.function;
    status.vendorCallMs = diagnostics::AgeMs(call.sinceMs, now);
  }
  if (const uint64_t since = LoginSinceMs.load()) {
    status.loginInProgressMs = diagnostics::AgeMs(since, now);
  }
  status.quietMs = QuietMs(now);
  status.intervalMs = ResponseThread.IntervalMs();
  status.changesOnly = ResponseThread.ChangesOnly();
  status.feedState = FeedStateMessages;
}

int64_t CZiDidiRera::QuietMs(uint64_t nowMs) {
  if (!GetLoginState()) return -1;
  {
    SectionGuard guard(SubscriptionLock);
    if (SubscribedInstruments == 0) return -1;
  }
  const uint64_t moved = FeedMovedMs();
  return moved == 0 ? -1 : diagnostics::AgeMs(moved, nowMs);
}

uint64_t CZiDidiRera::FeedMovedMs() {
  return std::max(FeedStartMs.load(std::memory_order_relaxed), Diagnostics.Count().LastPushMs());
}

// Runs on the response thread after each flush: a vendor call of over a second is told
// every 10 s while it lasts, and the feed's going quiet and moving again once each.
void CZiDidiRera::OnFlushed(uint64_t /*clockMs*/) {
  constexpr uint64_t kSlowCallMs = 1000, kSlowCallEveryMs = 10000;
  const uint64_t now = platform::MonotonicMs();
  VendorCalls.ForEach([&](const vendor::CallsInProgress::Call& call, int slot) {
    const uint64_t age = now > call.sinceMs ? now - call.sinceMs : 0;
    uint64_t& logged = SlowCallLoggedMs[slot];
    if (logged < call.sinceMs) logged = 0;  // another call in the slot
    if (age > kSlowCallMs && (logged == 0 || now - logged >= kSlowCallEveryMs)) {
      Diagnostics.VendorCallSlow(diagnostics::Role::kResponse, call.function, age, false);
      logged = now;
    }
  });
  // Quiet since the feed last moved; moving again needs a push: a login or a
  // subscription only starts the time anew.
  const int64_t quiet = QuietMs(now);
  const uint32_t events = FeedEvents.exchange(0);
  if ((events & kFeedEventReconnect) != 0) SendFeedState(zididirera::kFeedReconnecting, quiet);
  if ((events & kFeedEventLoginFailed) != 0) SendFeedState(zididirera::kFeedLoginFailed, quiet);
  if (!FeedQuiet) {
    if (quiet <= static_cast<int64_t>(QuietAfterMs)) return;
    FeedQuiet = true;
    QuietFromMs = FeedMovedMs();
    Diagnostics.FeedQuiet(quiet);
    if (FeedStateMessages) SendFeedState(zididirera::kFeedQuiet, quiet);
  } else if (quiet < 0) {
    FeedQuiet = false;  // logged out, or nothing subscribed: nothing is quiet any more
  } else if (const uint64_t pushed = Diagnostics.Count().LastPushMs(); pushed > QuietFromMs) {
    FeedQuiet = false;
    const auto was = static_cast<int64_t>(pushed - QuietFromMs);
    Diagnostics.FeedResumed(was);
    if (FeedStateMessages) SendFeedState(zididirera::kFeedLive, was);
  }
}

void CZiDidiRera::SendFeedState(const char* state, int64_t quietMs) {
  std::vector<std::string> clients;
  {
    SectionGuard guard(SubscriptionLock);
    clients.reserve(InstrumentsByClient.size());
    for (const auto& client : InstrumentsByClient) clients.push_back(client.first);
  }
  for (const std::string& client : clients) {
    CQueueRespData message;
    message.SetData("DATATYPE", zididirera::kDataFeedState);
    message.SetData("REQTYPE", 1);
    message.SetData("To", client);
    message.SetData("FeedState", state);
    message.SetData("QuietMs", static_cast<long>(quietMs));
    message.SetData("SrcServer", kResponseServerName);
    message.SetData("thread_name", kResponseThreadName);
    SendToHost(&message);
  }
}
