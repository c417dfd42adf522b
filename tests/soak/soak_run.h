// One soak run in this process: loads the shipped plug-in and the simulated vendor, runs
// the host threads and the vendor's faults for the given time, brings the run to a
// well-defined end and checks it, then unloads the plug-in while the vendor still pushes.
//
// Only the thread that made the object calls its operations, in the order declared;
// Stage and Hang are safe on any thread.
#ifndef ZIDIDIRERA_TESTS_SOAK_SOAK_RUN_H_
#define ZIDIDIRERA_TESTS_SOAK_SOAK_RUN_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/soak/build_load.h"
#include "tests/soak/fault_phases.h"
#include "tests/soak/host_model.h"
#include "tests/soak/workload.h"
#include "tests/support/sim_link.h"

namespace soak {

struct Options {
  int64_t seconds = 60;
  int threads = 4;
  int rate = kNativeRate / kRateDivisor;  // vendor updates per second
  int burst = kBurstFactor;               // bursts run at this many times the rate
  uint64_t seed = 0;
  // A pushed quote this long after an unsubscription is late.
  int64_t lateMs = kFlushMs + kLateMarginMs;
  std::size_t perMarket = 16;
  unsigned faults = kAllFaults;  // of fault_phases.h
  // The longest push callback and status answer are checked also in the windows of slow
  // vendor calls (CSlowWindow), not only reported there.
  bool strictSlowCalls = true;
};

// name=value pairs, in the order added.
class CFigures {
 public:
  void Add(const std::string& name, int64_t value) { Add(name, std::to_string(value)); }
  void Add(const std::string& name, const std::string& value) { m_items.emplace_back(name, value); }
  std::string Line() const;

 private:
  std::vector<std::pair<std::string, std::string>> m_items;
};

// What the vendor's faults did, written by the fault thread only.
struct FaultCounts {
  int64_t drops = 0;
  int64_t reconnects = 0;  // logins after a drop
  int64_t resumed = 0;     // reconnects after which every subscription got fresh quotes
  int64_t stalled = 0;     // reconnects without a login, or with a subscription left dry
  int64_t unchecked = 0;   // reconnects whose check the end of the run cut short
  int64_t bursts = 0;
  int64_t refusals = 0;  // logins asked to be refused
  std::string firstStall;
  int64_t cycles = 0;  // phases begun
  int64_t slowLoginPhases = 0;
  int64_t insideCallbackPhases = 0;
  int64_t secondPusherPhases = 0;
  int64_t slowHostPhases = 0;
  int64_t slowSubscribePhases = 0;
  int64_t slowSnapshotPhases = 0;
  int64_t freeCallbackPhases = 0;
};

// The longest push callback the vendor made (its "push-max", asked every half second),
// outside and inside the windows of slow vendor calls; written by the run's thread.
struct PushTimes {
  int64_t maxMs = 0;
  int64_t maxSlowMs = 0;
  uint64_t askedAtMs = 0;
};

// The outcome of the end of the run.
struct EndCounts {
  bool loggedIn = false;
  int64_t compared = 0;  // (instrument, client) pairs subscribed at the end
  int64_t lost = 0;      // pairs whose last quote differs from the vendor's last push
  int64_t stale = 0;     // subscribed instruments the vendor no longer pushed
  int64_t settleMs = 0;
  std::string firstLoss;
  bool unloaded = false;
  int64_t afterUnload = 0;  // responses the host received after the unload
};

struct MemorySample {
  uint64_t atMs;
  int64_t kb;     // heap in use under a sanitizer, else resident memory; -1 unknown
  int64_t rssKb;  // resident memory; -1 unknown
};

class CSoakRun {
 public:
  explicit CSoakRun(const Options& options);
  ~CSoakRun();

  bool Setup(std::string* why);
  void Run();
  void Finish();
  void Unload();
  CFigures Figures(bool* passed);

  // For a watchdog on another thread: the step under way ("setup", "run", ...), and what
  // hangs, if anything does: a call into the plug-in that has not returned for
  // kHungCallMs. Empty otherwise.
  const char* Stage() const { return m_stage.load(); }
  std::string Hang() const;

 private:
  bool LoadModules(std::string* why);
  bool FindVendorInstance(std::string* why);
  std::vector<Instrument> PickInstruments();
  bool WaitLoggedIn(int64_t timeoutMs, const std::atomic<bool>* stop);
  void SubscribeAnchors();
  void RunFaults();
  void StartPhase(const Phase& phase);
  void EndPhase();
  void OneFault(std::mt19937_64& random);
  // `candidates`: the pairs subscribed at `listedAtMs`, just before the drop; `atDrop`:
  // the vendor's counters then.
  void CheckReconnect(const std::vector<std::pair<std::size_t, std::size_t>>& candidates,
                      uint64_t listedAtMs, const TdsSimCounters& atDrop);
  int32_t LastPushedInt1(std::size_t instrument);
  void SampleMemory();
  void ProbeLag();
  void SamplePushTimes();
  void AskStatusNowAndThen();
  void Progress(uint64_t elapsedMs);
  void StopThreads();
  void StreamUntilFresh();
  void CompareLastQuotes();
  int64_t StoredPairs() const;
  bool MemoryBounded(int64_t* budgetKb) const;
  bool PeakBounded(int64_t peakKb, int64_t* limitKb) const;
  void AddFaultFigures(CFigures& f, const HostCounts& host, const TdsSimCounters& vendor) const;
  bool FaultsRan(const HostCounts& host, const TdsSimCounters& vendor) const;

  const Options m_options;
  std::atomic<const char*> m_stage{"setup"};
  platform::ModuleHandle m_plugin = nullptr;
  platform::ModuleHandle m_vendor = nullptr;
  CreatePluginProc m_create = nullptr;
  testsupport::SimLink m_sim;
  TdsHandle m_instance = 0;
  // Lives until the process ends: the plug-in stays mapped after the unload and its
  // response thread goes on calling the host.
  CHostModel* m_model = nullptr;
  std::unique_ptr<CHostDriver> m_driver;
  std::atomic<const CHostDriver*> m_watched{nullptr};  // m_driver, for Hang
  std::vector<std::size_t> m_anchors;                  // client 0 holds these for the whole run

  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
  std::thread m_faultThread;
  CSlowWindow m_slowWindow;
  PushTimes m_push;
  FaultCounts m_faults;                      // read by others only once the fault thread ended
  std::atomic<int64_t> m_reconnectsSeen{0};  // for the progress lines
  EndCounts m_end;
  std::vector<MemorySample> m_memory;
  MemorySample m_quietStart{0, -1, -1};  // before the host threads start
  MemorySample m_quietEnd{0, -1, -1};    // once the stream stopped and was delivered
  uint64_t m_startMs = 0;
  int64_t m_ranMs = 0;
};

}  // namespace soak

#endif  // ZIDIDIRERA_TESTS_SOAK_SOAK_RUN_H_
