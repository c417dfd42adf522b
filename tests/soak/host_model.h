// The soak's host: what it asked the plug-in for and what it received back.
//
// The plug-in calls OnResponse on the host's threads (snapshot answers) and on its
// response thread (pushed quotes). Every response is checked for its shape and counted;
// a pushed quote for one of the host's own clients updates the last quote of that
// (instrument, client) pair and is checked against the pair's subscription: a quote that
// arrives more than `lateMs` after the client unsubscribed is late, one for a pair that
// never subscribed is stray.
//
// Lag probes measure how far the host's quotes trail the vendor: a probe notes the
// cumulative volume of an instrument's last update (the vendor notes it when it makes the
// update, before its push callback delivers it, so the plug-in's push path counts too),
// and the first quote of the instrument to any of the host's clients that carries at
// least that volume ends it. Probes are taken only while the connection is calm (logged
// in, every subscription restored), so that an outage is not counted as lag.
//
// Thread safety: every operation is safe for concurrent use; one mutex guards the state.
// The host threads mark subscriptions while they hold the host's turn, so the marks and
// the plug-in's calls happen in one order.
#ifndef ZIDIDIRERA_TESTS_SOAK_HOST_MODEL_H_
#define ZIDIDIRERA_TESTS_SOAK_HOST_MODEL_H_

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "norvale/norvale_base.h"
#include "tests/soak/quote_shape.h"

namespace soak {

struct Instrument {
  std::string market;  // "USHA"
  std::string number;  // "17"
  std::string code;    // "600000"
  std::string topic;   // "600000:17"
};

// Totals of what the host received.
struct HostCounts {
  int64_t responses = 0;
  int64_t snapshotAnswers = 0;
  int64_t statusAnswers = 0;
  int64_t pushedQuotes = 0;
  int64_t otherQuotes = 0;  // pushed quotes for clients of the bad input
  int64_t badShape = 0;
  int64_t nameMismatch = 0;
  int64_t late = 0;
  int64_t lateMaxMs = 0;  // the latest quote after an unsubscription, late or not
  int64_t stray = 0;
  int64_t maxCallbackMs = 0;  // the longest response callback; the plug-in's delivery waits
  int64_t slowCallbacks = 0;  // callbacks made slow on purpose
  int64_t lagProbes = 0;      // probes ended
  int64_t lagMaxMs = 0;
  int64_t lagSumMs = 0;
  std::string firstFault;
};

// One (instrument, client) pair as the host sees it.
struct PairState {
  bool subscribed = false;
  bool everSubscribed = false;
  uint64_t changedAtMs = 0;  // last subscription or unsubscription
  bool hasQuote = false;
  Quote last;
  uint64_t lastAtMs = 0;
};

class CHostModel {
 public:
  CHostModel(std::vector<Instrument> instruments, std::vector<std::string> clients,
             std::vector<std::string> pluginNames, int64_t lateMs, uint64_t seed);

  // The host callback of variant `variant` (the index of the name it was attached with).
  int OnResponse(std::size_t variant, const char* pluginName, CUIData* data);

  void MarkSubscribed(std::size_t client, const std::vector<std::size_t>& instruments);
  void MarkUnsubscribed(std::size_t client, const std::vector<std::size_t>& instruments);

  // A probe for `instrument`, whose last push carried cumulative volume `int1`; ignored
  // when not calm, or while a probe for the instrument is open.
  void Probe(std::size_t instrument, int32_t int1);
  // Leaving the calm drops the open probes.
  void SetCalm(bool calm);
  void SetSlow(bool slow);

  bool IsCached(std::size_t instrument);
  std::vector<std::size_t> SubscribedOf(std::size_t client);
  PairState Pair(std::size_t instrument, std::size_t client);
  // The states of many (instrument, client) pairs, read under one lock: a checker that
  // polls hundreds of pairs must not queue for the lock once per pair against the
  // response thread's deliveries.
  std::vector<PairState> Pairs(const std::vector<std::pair<std::size_t, std::size_t>>& pairs);
  // The pairs subscribed now, as (instrument, client).
  std::vector<std::pair<std::size_t, std::size_t>> SubscribedPairs();
  HostCounts Counts();

  const std::vector<Instrument>& Instruments() const { return m_instruments; }
  const std::vector<std::string>& Clients() const { return m_clients; }
  const std::string& PluginName(std::size_t variant) const { return m_pluginNames[variant]; }

 private:
  // Checks and counts a response; returns how long the callback is to dwell on it.
  int64_t Receive(std::size_t variant, const char* pluginName, CUIData* data, uint64_t now);
  int64_t DwellMs(uint64_t now);
  void OnSnapshotAnswer(const CDataTable& table);
  void OnPushedQuote(const CUIData& response, const CDataTable& table, uint64_t now);
  void EndProbes(std::size_t instrument, int32_t int1, uint64_t now);
  void NoteFault(const std::string& text);
  PairState& At(std::size_t instrument, std::size_t client);

  // Constant after construction.
  const std::vector<Instrument> m_instruments;
  const std::vector<std::string> m_clients;
  const std::vector<std::string> m_pluginNames;
  const int64_t m_lateMs;
  std::unordered_map<std::string, std::size_t> m_byTopic;
  std::unordered_map<std::string, std::size_t> m_byClient;

  std::mutex m_mutex;              // guards everything below
  std::vector<PairState> m_pairs;  // instrument-major
  std::vector<bool> m_cached;      // a snapshot answer carried the instrument's row
  HostCounts m_counts;
  struct LagProbe {
    std::size_t instrument;
    int32_t int1;
    uint64_t atMs;
  };
  std::vector<LagProbe> m_probes;  // open
  bool m_calm = false;
  bool m_slow = false;
  uint64_t m_nextSlowAtMs = 0;
  std::mt19937_64 m_random;
};

}  // namespace soak

#endif  // ZIDIDIRERA_TESTS_SOAK_HOST_MODEL_H_
