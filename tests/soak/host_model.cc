/*
 * Records what the soak's host is sent and what each client is subscribed to, and compares the two
 * as quotes arrive. OnResponse reads the clock once and passes the response to Receive, which
 * checks it, updates counters and pair states under the mutex, and returns a dwell time that
 * OnResponse sleeps with the mutex released. A pushed quote goes through OnPushedQuote into its
 * pair's state and then to EndProbes, which closes the lag probes that Probe opened. The Mark
 * calls change the same pair states, and the queries return copies, so no caller keeps a reference
 * into guarded state.
 */
#include "tests/soak/host_model.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "tests/soak/fault_phases.h"
#include "zididirera/plugin_api.h"

namespace soak {

// The sizes come from the members because the parameters have already been moved from; this relies
// on m_instruments and m_clients being declared before m_pairs and m_cached.
CHostModel::CHostModel(std::vector<Instrument> instruments, std::vector<std::string> clients,
                       std::vector<std::string> pluginNames, int64_t lateMs, uint64_t seed)
    : m_instruments(std::move(instruments)),
      m_clients(std::move(clients)),
      m_pluginNames(std::move(pluginNames)),
      m_lateMs(lateMs),
      m_pairs(m_instruments.size() * m_clients.size()),
      m_cached(m_instruments.size(), false),
      m_random(seed) {
  for (std::size_t i = 0; i < m_instruments.size(); ++i) m_byTopic[m_instruments[i].topic] = i;
  for (std::size_t c = 0; c < m_clients.size(); ++c) m_byClient[m_clients[c]] = c;
}

int CHostModel::OnResponse(std::size_t variant, const char* pluginName, CUIData* data) {
  const uint64_t now = platform::MonotonicMs();
  const int64_t dwellMs = Receive(variant, pluginName, data, now);
  if (dwellMs > 0) {
    // Sleeping without the mutex lets other threads mark, query and probe during a slow callback.
    // Receive took its measure before the sleep, so the longest callback is updated again here.
    std::this_thread::sleep_for(std::chrono::milliseconds(dwellMs));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts.maxCallbackMs =
        std::max(m_counts.maxCallbackMs, static_cast<int64_t>(platform::MonotonicMs() - now));
  }
  return 0;
}

int64_t CHostModel::Receive(std::size_t variant, const char* pluginName, CUIData* data,
                            uint64_t now) {
  if (data == nullptr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.badShape;
    NoteFault("null response");
    return 0;
  }
  // Status answers leave before the shape check, because CheckResponse accepts only snapshot
  // answers and pushed quotes and would count them as badly shaped.
  if (data->GetDataLong("DATATYPE") == zididirera::kDataStatus) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.responses;
    ++m_counts.statusAnswers;
    return 0;
  }
  std::string why;
  // The whole table is checked before the mutex is taken, so other threads do not wait for it.
  const bool wellFormed = CheckResponse(*data, &why);
  CDataTable table;
  data->GetDataShared("Table", table);
  const bool nameMatches = pluginName != nullptr && m_pluginNames[variant] == pluginName;
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_counts.responses;
  // A wrong name is counted but does not end the handling; the same response can still update a
  // pair or be counted as badly shaped.
  if (!nameMatches) {
    ++m_counts.nameMismatch;
    NoteFault("plug-in name " + std::string(pluginName ? pluginName : "(null)") +
              " on the callback of " + m_pluginNames[variant]);
  }
  // The handlers below read fixed columns, and row 0 of a pushed quote, so a response that failed
  // the check must not reach them.
  if (!wellFormed) {
    ++m_counts.badShape;
    NoteFault(why);
    return 0;
  }
  if (data->GetDataLong("DATATYPE") == zididirera::kDataTickSnapshot) {
    OnSnapshotAnswer(table);
  } else {
    OnPushedQuote(*data, table, now);
  }
  m_counts.maxCallbackMs =
      std::max(m_counts.maxCallbackMs, static_cast<int64_t>(platform::MonotonicMs() - now));
  return DwellMs(now);
}

int64_t CHostModel::DwellMs(uint64_t now) {
  // The order matters: a random number is drawn only when the host is slow and the pause is over,
  // and then one callback in four dwells. After a slow one at 1000 ms, none starts before 1200 ms.
  if (!m_slow || now < m_nextSlowAtMs || m_random() % 4 != 0) return 0;
  m_nextSlowAtMs = now + kSlowCallbackEveryMs;
  ++m_counts.slowCallbacks;
  // The remainder is taken modulo 31, so the dwell is 20 to 50 ms with both ends included.
  return kSlowCallbackMinMs +
         static_cast<int64_t>(m_random() % (kSlowCallbackMaxMs - kSlowCallbackMinMs + 1));
}

void CHostModel::OnSnapshotAnswer(const CDataTable& table) {
  ++m_counts.snapshotAnswers;
  for (int row = 0; row < table.GetRowCount(); ++row) {
    const std::string topic =
        table.GetItemText(row, kColumnCode) + ":" + table.GetItemText(row, kColumnMarket);
    auto found = m_byTopic.find(topic);
    // Rows for instruments outside the host's list are ignored, and a flag once set is not cleared
    // again.
    if (found != m_byTopic.end()) m_cached[found->second] = true;
  }
}

void CHostModel::OnPushedQuote(const CUIData& response, const CDataTable& table, uint64_t now) {
  ++m_counts.pushedQuotes;
  auto instrument = m_byTopic.find(response.GetDataString("Topic"));
  auto client = m_byClient.find(response.GetDataString("To"));
  if (instrument == m_byTopic.end() || client == m_byClient.end()) {
    ++m_counts.otherQuotes;
    return;
  }
  PairState& pair = At(instrument->second, client->second);
  // Tested before lateness, since a pair that never subscribed has no unsubscription time to
  // measure from.
  if (!pair.everSubscribed) {
    ++m_counts.stray;
    NoteFault("quote for " + instrument->first + " to " + client->first + ", never subscribed");
    return;
  }
  if (!pair.subscribed) {
    // `now` was read before the mutex was taken, so an unsubscription may carry a later time. With
    // now 1000 and changedAtMs 1003 the cast gives -3, which neither raises the maximum nor counts
    // as late.
    const int64_t after = static_cast<int64_t>(now - pair.changedAtMs);
    m_counts.lateMaxMs = std::max(m_counts.lateMaxMs, after);
    if (after > m_lateMs) {
      ++m_counts.late;
      NoteFault("quote for " + instrument->first + " to " + client->first + " " +
                std::to_string(after) + " ms after it unsubscribed");
    }
  }
  // A quote after an unsubscription, late or not, still replaces the last quote and can end a
  // probe.
  pair.hasQuote = true;
  pair.last = QuoteOfRow(table, 0);
  pair.lastAtMs = now;
  EndProbes(instrument->second, pair.last.int1, now);
}

void CHostModel::EndProbes(std::size_t instrument, int32_t int1, uint64_t now) {
  for (std::size_t i = 0; i < m_probes.size();) {
    const LagProbe& probe = m_probes[i];
    // A probe waiting for 500 stays open on a quote with 480 and ends on one with 500 or 520, so a
    // skipped update does not leave it open.
    if (probe.instrument != instrument || int1 < probe.int1) {
      ++i;
      continue;
    }
    const auto lag = static_cast<int64_t>(now - probe.atMs);
    ++m_counts.lagProbes;
    m_counts.lagSumMs += lag;
    m_counts.lagMaxMs = std::max(m_counts.lagMaxMs, lag);
    // `probe` refers into the vector, so its time is used before this erase. The index stays put
    // because the next probe moves into this slot.
    m_probes.erase(m_probes.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void CHostModel::Probe(std::size_t instrument, int32_t int1) {
  // Read before the mutex is taken, so time spent waiting for it counts as lag.
  const uint64_t now = platform::MonotonicMs();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_calm) return;
  for (const LagProbe& probe : m_probes) {
    // The open probe keeps its earlier time and volume; replacing it at each update would hide a
    // long lag.
    if (probe.instrument == instrument) return;
  }
  m_probes.push_back({instrument, int1, now});
}

void CHostModel::SetCalm(bool calm) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calm = calm;
  if (!calm) m_probes.clear();
}

void CHostModel::SetSlow(bool slow) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_slow = slow;
}

// Keeps only the first text; later faults show in the counters alone. The caller must hold
// m_mutex.
void CHostModel::NoteFault(const std::string& text) {
  if (m_counts.firstFault.empty()) m_counts.firstFault = text;
}

PairState& CHostModel::At(std::size_t instrument, std::size_t client) {
  // With 3 clients, instrument 2 and client 1 give index 7. Both indices must be in range, and the
  // caller must hold m_mutex for as long as it uses the reference.
  return m_pairs[instrument * m_clients.size() + client];
}

void CHostModel::MarkSubscribed(std::size_t client, const std::vector<std::size_t>& instruments) {
  const uint64_t now = platform::MonotonicMs();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::size_t instrument : instruments) {
    PairState& pair = At(instrument, client);
    if (pair.subscribed) continue;
    pair.subscribed = pair.everSubscribed = true;
    pair.changedAtMs = now;
  }
}

void CHostModel::MarkUnsubscribed(std::size_t client, const std::vector<std::size_t>& instruments) {
  const uint64_t now = platform::MonotonicMs();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::size_t instrument : instruments) {
    PairState& pair = At(instrument, client);
    // A repeated unsubscription must not move changedAtMs forward, or a late quote would seem to
    // come soon after it. everSubscribed stays set, so such a quote counts as late and not as
    // stray.
    if (!pair.subscribed) continue;
    pair.subscribed = false;
    pair.changedAtMs = now;
  }
}

bool CHostModel::IsCached(std::size_t instrument) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cached[instrument];
}

std::vector<std::size_t> CHostModel::SubscribedOf(std::size_t client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::size_t> instruments;
  for (std::size_t i = 0; i < m_instruments.size(); ++i) {
    if (At(i, client).subscribed) instruments.push_back(i);
  }
  return instruments;
}

PairState CHostModel::Pair(std::size_t instrument, std::size_t client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return At(instrument, client);
}

std::vector<PairState> CHostModel::Pairs(
    const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  std::vector<PairState> states;
  // Room is reserved before locking, so the copies are made without allocating under the mutex.
  states.reserve(pairs.size());
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [instrument, client] : pairs) states.push_back(At(instrument, client));
  return states;
}

std::vector<std::pair<std::size_t, std::size_t>> CHostModel::SubscribedPairs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < m_instruments.size(); ++i) {
    for (std::size_t c = 0; c < m_clients.size(); ++c) {
      if (At(i, c).subscribed) pairs.emplace_back(i, c);
    }
  }
  return pairs;
}

HostCounts CHostModel::Counts() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_counts;
}

}  // namespace soak
