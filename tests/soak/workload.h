// The soak's host threads: each sends snapshot requests, subscriptions and
// unsubscriptions for random instruments and clients, now and then a login or a second
// create_plugin, and bad input of every kind (messages without their keys, keys of the
// wrong kind, empty and 1 MB code texts, runs of commas and colons, bytes that are not
// text, unknown request types).
//
// The host hands the plug-in one message at a time: CHostDriver takes a turn for each
// call, and the host model's subscription marks are made within the same turn.
//
// Thread safety: CHostDriver is safe for concurrent use; RunHostThread runs on a thread
// of its own per host thread.
#ifndef ZIDIDIRERA_TESTS_SOAK_WORKLOAD_H_
#define ZIDIDIRERA_TESTS_SOAK_WORKLOAD_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/soak/fault_phases.h"
#include "tests/soak/host_model.h"
#include "zididirera/plugin_api.h"

namespace soak {

// What the host sent.
struct DriverCounts {
  int64_t requests = 0;   // well-formed messages
  int64_t badInputs = 0;  // messages of the bad input
  int64_t logins = 0;     // well-formed logins among the requests
  int64_t attaches = 0;   // create_plugin calls after the first
  int64_t attachFaults = 0;
  int64_t maxCallMs = 0;  // the longest single call into the plug-in
  int64_t slowCalls = 0;  // calls that blocked the host for more than 10 s
  // The longest well-formed snapshot, subscription or unsubscription, from call to
  // return, and those that took longer than the limit.
  int64_t hostWaitMaxMs = 0;
  int64_t hostWaitsOver = 0;
  std::string firstOver;
  // Status requests ("msg_hq_status"), and the longest from call to return (its answer
  // is made within the call), outside and inside the windows of slow vendor calls.
  int64_t statuses = 0;
  int64_t statusMaxMs = 0;
  int64_t statusMaxSlowMs = 0;
};

// What a message is, for the counts.
enum class Sent {
  kRequest,  // a well-formed snapshot, subscription or unsubscription
  kLogin,    // a well-formed login
  kStatus,   // a status request
  kBadInput,
};

class CHostDriver {
 public:
  // A request that takes longer than `hostWaitLimitMs` counts in hostWaitsOver; one that
  // meets the window of slow vendor calls `slow` (may be null) may take
  // kSlowCallAllowanceMs more.
  CHostDriver(CHostModel& model, CreatePluginProc create, const HostSendProc* callbacks,
              int64_t hostWaitLimitMs, const CSlowWindow* slow = nullptr);

  // Attaches callback `variant` with its name through create_plugin; the first call
  // also fetches the message procedure. False when the plug-in refused.
  bool Attach(std::size_t variant);

  // One message in one turn. `before` and `after` run within the turn.
  template <typename Before, typename After>
  void Send(CUIData& message, Sent kind, Before before, After after) {
    std::lock_guard<std::mutex> turn(m_turn);
    before();
    Call(message, kind);
    after();
  }
  void Send(CUIData& message, Sent kind) {
    Send(
        message, kind, [] {}, [] {});
  }
  // A login message that lacks its values, followed in the same turn by a good one: the
  // plug-in keeps the last login's values for its own later logins.
  void SendBadThenGoodLogin(CUIData& bad);

  void Snapshot(const std::vector<std::size_t>& instruments, std::size_t client,
                std::mt19937_64& random);
  void Subscribe(const std::vector<std::size_t>& instruments, std::size_t client,
                 std::mt19937_64& random);
  void Unsubscribe(const std::vector<std::size_t>& instruments, std::size_t client,
                   std::mt19937_64& random);
  void Login();
  void Status();
  void Reattach(std::mt19937_64& random);

  DriverCounts Counts();
  CHostModel& Model() { return m_model; }
  // When the call into the plug-in under way (a message or create_plugin) began, 0 when
  // none is; for a watchdog, which cannot take the turn from a call that never returns.
  uint64_t CallSinceMs() const { return m_callSinceMs.load(); }

 private:
  bool AttachLocked(std::size_t variant);
  void Call(CUIData& message, Sent kind);
  void NoteHostWait(CUIData& message, int64_t took, bool slowWindow);
  std::string CodeText(const std::vector<std::size_t>& instruments, std::mt19937_64& random);

  CHostModel& m_model;
  const CreatePluginProc m_create;
  const HostSendProc* const m_callbacks;
  const int64_t m_hostWaitLimitMs;
  const CSlowWindow* const m_slow;
  std::atomic<uint64_t> m_nextId{0};
  std::atomic<uint64_t> m_callSinceMs{0};

  std::mutex m_turn;  // one message at a time; guards everything below
  PluginMessageProc m_proc = nullptr;
  DriverCounts m_counts;
};

// The "From" values of the bad input, none of them one of the host's own clients.
const std::vector<std::string>& BadClients();

// Builds one message of the bad input; `badClients` supplies the "From" values, so that
// none of the host's own clients is touched. Sets *login for a login message.
CUIData BadMessage(std::mt19937_64& random, const std::vector<Instrument>& instruments,
                   const std::vector<std::string>& badClients, bool* login);

// One host thread: random requests until `stop`. Client 0 is never unsubscribed.
void RunHostThread(CHostDriver& driver, uint64_t seed, const std::atomic<bool>& stop);

}  // namespace soak

#endif  // ZIDIDIRERA_TESTS_SOAK_WORKLOAD_H_
