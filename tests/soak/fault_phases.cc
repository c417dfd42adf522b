/*
 * Converts between a comma-separated list of fault names and a set of bits, and works out from
 * that set which faults are active in a given cycle. One group of faults takes turns, a single one
 * per cycle with calm cycles between, while the others are laid over it by the cycle number.
 * Random values come from the caller's generator, so the same seed and the same sequence of calls
 * give the same plan.
 */
#include "tests/soak/fault_phases.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace soak {
namespace {

// FaultNames lists names in this order, whatever order they were parsed in.
const std::pair<Fault, const char*> kNames[] = {
    {kSlowLogin, "slow-login"},         {kInsideCallbacks, "inside-callbacks"},
    {kSecondPusher, "second-pusher"},   {kSlowHost, "slow-host"},
    {kSlowSubscribe, "slow-subscribe"}, {kSlowSnapshot, "slow-snapshot"},
    {kFreeCallbacks, "free-callbacks"},
};

bool FaultOfName(const std::string& name, unsigned* fault) {
  for (const auto& [bit, text] : kNames) {
    if (name == text) {
      *fault = bit;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseFaults(const std::string& text, unsigned* faults) {
  // These two words count only as the whole text; inside a list they are unknown names and are
  // refused.
  if (text == "all" || text == "none") {
    *faults = text == "all" ? kAllFaults : 0;
    return true;
  }
  unsigned parsed = 0;
  std::size_t start = 0;
  // With `<=`, the empty item after a trailing comma is examined too and refused, as is an empty
  // text. `faults` is written only once every name is known.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    unsigned fault = 0;
    if (!FaultOfName(text.substr(start, end - start), &fault)) return false;
    parsed |= fault;
    start = end + 1;
  }
  *faults = parsed;
  return true;
}

std::string FaultNames(unsigned faults) {
  if (faults == kAllFaults || faults == 0) return faults == 0 ? "none" : "all";
  std::string names;
  for (const auto& [bit, text] : kNames) {
    if ((faults & bit) == 0) continue;
    if (!names.empty()) names += ',';
    names += text;
  }
  return names;
}

Phase PlanPhase(unsigned faults, int64_t cycle, int rate, std::mt19937_64& random) {
  // A calm cycle follows the slow logins, so that the logins still under way when they
  // end are done before callbacks come from inside calls.
  // So do the slow subscriptions and snapshots.
  std::vector<unsigned> turns;
  if ((faults & kSlowLogin) != 0) turns.push_back(kSlowLogin);
  turns.push_back(0);
  if ((faults & kInsideCallbacks) != 0) turns.push_back(kInsideCallbacks);
  if ((faults & kSlowSubscribe) != 0) turns.push_back(kSlowSubscribe);
  if ((faults & kSlowSnapshot) != 0) turns.push_back(kSlowSnapshot);
  if ((faults & (kSlowSubscribe | kSlowSnapshot)) != 0) turns.push_back(0);
  Phase phase;
  // With every fault enabled there are six turns, so cycle 7 takes index 1, a calm one. `cycle`
  // must not be negative.
  const unsigned turn = turns[static_cast<std::size_t>(cycle) % turns.size()];
  const auto callDelay = [&] {
    // The + 1 makes the maximum itself a possible delay.
    return kCallDelayMinMs +
           static_cast<int64_t>(random() % (kCallDelayMaxMs - kCallDelayMinMs + 1));
  };
  if (turn == kSlowLogin) {
    phase.loginDelayMs = kLoginDelayMinMs +
                         static_cast<int64_t>(random() % (kLoginDelayMaxMs - kLoginDelayMinMs + 1));
  } else if (turn == kSlowSubscribe) {
    phase.subscribeDelayMs = callDelay();
  } else if (turn == kSlowSnapshot) {
    phase.snapshotDelayMs = callDelay();
  } else if (turn == kInsideCallbacks) {
    static const int64_t kEvery[] = {1, 3, 10};
    phase.insideCallEvery = kEvery[random() % 3];
  }
  // As fast as the service thread, bursts included: the two together then ask of the
  // plug-in twice the load of one.
  if ((faults & kSecondPusher) != 0 && cycle % 2 == 1) phase.secondRate = rate;
  // The host is slow in two cycles of three. Free callbacks come in every third one, which is also
  // a slow one: cycle 2 gives 1 + 0 = 1 and cycle 5 gives 1 + 1 = 2.
  phase.slowHost = (faults & kSlowHost) != 0 && cycle % 3 != 0;
  if ((faults & kFreeCallbacks) != 0 && cycle % 3 == 2) phase.freeCallbackEvery = 1 + cycle % 2;
  return phase;
}

// The allowances add up, since a slow host and a slow login can fall in the same cycle.
int64_t HostWaitLimitMs(unsigned faults) {
  int64_t limit = kHostWaitMarginMs;
  if ((faults & kSlowHost) != 0) limit += 2 * kSlowCallbackMaxMs;
  if ((faults & kSlowLogin) != 0) limit += kLoginDelayMaxMs;
  return limit;
}

}  // namespace soak
