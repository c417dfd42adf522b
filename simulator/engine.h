// CSimEngine: the whole simulated vendor behind the exported functions. It keeps the
// instances (callbacks, endpoints, login state, subscriptions), the universe and the
// quote book, the faults and counters, and runs the threads that make the callbacks: the
// service thread (pushes at the configured rate, connection callbacks after drops) and,
// when asked for, a second push thread. TdsLogin and TdsSubScribe may call the connection
// callback on their caller's thread before they return.
//
// Thread safety: every public operation is safe for concurrent use. One lock, m_mutex,
// guards all state; it is never held while a callback runs, so a callback may call any
// function of the library, and a caller may hold its own locks while it calls in. The
// heap registry's lock is taken under m_mutex, never the other way round. Every callback
// is counted in m_busy from before it starts until it has returned, whichever thread
// makes it, so that "pause", "reset" and "stop" can wait for all of them.
//
// Lifetime: built on first use and never destroyed, so a late call from another thread
// at process exit finds it intact. Shutdown stops the threads.
#ifndef ZIDIDIRERA_SIMULATOR_ENGINE_H_
#define ZIDIDIRERA_SIMULATOR_ENGINE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator/commands.h"
#include "simulator/heap_registry.h"
#include "simulator/quote_book.h"
#include "simulator/replay.h"
#include "simulator/settings.h"
#include "simulator/tds_sim.h"
#include "simulator/universe.h"
#include "vendor/vendor_api.h"

namespace tdssim {

class CSimEngine {
 public:
  static CSimEngine& Get();

  // The vendor functions, as documented in tds_sim.h.
  TdsHandle CreateInstance(const VendorInitRecord* init);
  int RegisterAddr(TdsHandle handle, const char* group, const char* host, int32_t port);
  void* Login(TdsHandle handle, const char* account, const char* password);
  const char* GetCodelist(TdsHandle handle, const char* market, int32_t* count);
  int SubScribe(TdsHandle handle, int32_t mode1, int32_t mode2, const char* market,
                const char* codes);
  void* GetTickStock(TdsHandle handle, const char* market, const char* codes, int32_t* count);
  int FreeMem(void* memory);

  // The control API.
  int Control(const char* text);
  int Stats(TdsSimCounters* counters);
  int LastPushed(const char* market, const char* code, void* record);
  int InstanceState(TdsHandle handle, TdsSimInstanceInfo* info);
  int Endpoint(TdsHandle handle, int32_t index, TdsSimEndpointInfo* endpoint);

  // Stops the service and second push threads and waits for them and for every callback
  // running on another thread (unless called from inside a callback of the library, which
  // returns at once). No callback starts afterwards; the functions keep working.
  void Shutdown();

 private:
  using Clock = std::chrono::steady_clock;

  struct EndpointEntry {
    std::string group;
    std::string host;
    int32_t port;
  };

  struct Instance {
    std::string account;
    std::string password;
    TdsCallback connection = nullptr;
    TdsPushCallback push = nullptr;
    std::vector<EndpointEntry> endpoints;
    bool logged_in = false;
    bool awaiting_reconnect = false;  // dropped, no login since
    bool drop_notice = false;         // the callback owed for a drop, made even after a login
    Clock::time_point next_connection_callback;  // a repeat while awaiting; max: none
    std::vector<uint8_t> subscribed;             // per universe index
    int32_t subscribed_count = 0;
  };

  // One callback to make outside the lock.
  struct Batch {
    TdsHandle handle;
    TdsPushCallback push;
    std::vector<unsigned char> records;
    int32_t count;
  };

  struct Work {
    uint64_t generation = 0;
    std::vector<TdsCallback> connections;
    std::vector<Batch> batches;
    bool Empty() const { return connections.empty() && batches.empty(); }
  };

  // The round robin of one push thread over the subscribed instruments. The second one
  // walks them the other way, so that the two threads push different instruments at
  // once and meet on the same ones.
  struct Pusher {
    bool forward = true;
    double credit = 0;
    int32_t cursor = 0;
  };

  // How often a vendor function calls the connection callback from inside: every
  // `every`-th eligible call, counted in `calls`.
  struct InsideCallbacks {
    int64_t every = 0;
    int64_t calls = 0;
  };

  CSimEngine() = default;

  // Helpers below need m_mutex held.
  Instance* Find(TdsHandle handle);
  void ApplySettings(const SimSettings& settings, Clock::time_point now);
  void StartService();
  void* LogInLocked(TdsHandle handle, const char* account, const char* password);
  int SubScribeLocked(TdsHandle handle, int32_t mode1, int32_t mode2, const char* market,
                      const char* codes);
  int32_t Authenticate(Instance& instance, const char* account, const char* password);
  void* NewLoginResult(int32_t status, TdsHandle handle);
  std::vector<int32_t> Resolve(const char* market, const char* codes) const;
  void Subscribe(Instance& instance, int32_t index);
  void Unsubscribe(Instance& instance, int32_t index);
  void ForgetSubscriptions(Instance& instance);
  int32_t DropAll();
  void Reset();
  int Execute(const Command& command, std::unique_lock<std::mutex>& lock);
  void WaitQuiet(std::unique_lock<std::mutex>& lock);
  void StartSecondPusher();

  // The replay of a recording (replay.cc).
  // The replay's start is `start`: the session's, as the recording's offsets count.
  int StartReplay(const std::string& path, Clock::time_point start);
  void LoadReplayFromEnvironment(Clock::time_point start);
  void* ReplaySnapshot(const char* market, const char* codes, bool loggedIn, int32_t* count);
  void CollectReplay(Clock::time_point now, Work& work);

  // The connection callback from inside a vendor function (engine_callbacks.cc).
  // DueInside needs m_mutex held and counts the callback as running when it returns one;
  // CallInside then makes it with the lock released.
  TdsCallback DueInside(const Instance* instance, InsideCallbacks& inside);
  void CallInside(TdsCallback callback);
  // The connection callback TdsFreeMem makes on another thread while it releases a login
  // result: DueOnFree (m_mutex held) says whether one is due, FreeWithReport makes it.
  TdsCallback DueOnFree(void* memory);
  bool FreeWithReport(void* memory, TdsCallback report);
  // Waits `ms` with nothing of the library held (a slow server), m_mutex not held.
  void Delay(int64_t SimSettings::*delay);
  void EndCallback();
  static bool InCallback();

  // The service thread and the second push thread.
  void ServiceLoop();
  void SecondLoop();
  void DeliverRound(const Work& work, std::unique_lock<std::mutex>& lock);
  Work CollectWork(Clock::time_point now, Clock::duration elapsed);
  void CollectConnections(Clock::time_point now, Work& work);
  void CollectPushes(Pusher& pusher, int64_t rate, Clock::time_point now, Clock::duration elapsed,
                     Work& work);
  int32_t NextActive(Pusher& pusher);
  void AddToBatch(TdsHandle handle, const Instance& instance, const unsigned char* record,
                  std::map<TdsHandle, size_t>& open, Work& work);
  void Deliver(const Work& work);

  std::mutex m_mutex;
  std::condition_variable m_wake;   // the service and second push threads wait here
  std::condition_variable m_quiet;  // waiters for m_busy to reach 0

  // Guarded by m_mutex.
  SimSettings m_settings;
  bool m_configured = false;
  std::unique_ptr<CUniverse> m_universe;  // built once, never replaced
  std::unique_ptr<CQuoteBook> m_book;
  std::map<TdsHandle, Instance> m_instances;
  TdsHandle m_lastHandle = 0;
  std::vector<int32_t> m_subscribers;  // per universe index: instances subscribing
  std::set<int32_t> m_active;          // universe indices with subscribers
  Pusher m_pusher;                     // the service thread's
  Pusher m_secondPusher{false};
  InsideCallbacks m_loginCallbacks;
  InsideCallbacks m_subscribeCallbacks;
  InsideCallbacks m_freeCallbacks;
  std::map<void*, TdsHandle> m_loginResults;             // handed out, not yet released
  std::vector<std::thread> m_reporters;                  // connection callbacks of TdsFreeMem that
                                                         // outlasted its wait, joined by Shutdown
  std::vector<std::vector<unsigned char>> m_lastPushed;  // per universe index
  TdsSimCounters m_counters{};
  int64_t m_refuse = 0;
  bool m_paused = false;
  int64_t m_burstFactor = 1;
  Clock::time_point m_burstUntil;
  Clock::time_point m_nextPeriodicDrop;
  bool m_wakeRequested = false;
  int m_busy = 0;  // callbacks running, on every thread; a delivery round counts as one
  bool m_stopping = false;
  std::thread m_thread;
  std::thread m_second;               // started when a second rate is first set
  std::unique_ptr<CReplay> m_replay;  // while one is loaded, it answers instead
  std::vector<std::unique_ptr<CReplay>> m_retiredReplays;

  // The longest push callback since the last "push-max", in microseconds.
  std::atomic<int64_t> m_pushMaxUs{0};
  // Bumped by "reset": work collected before it is not delivered after it.
  std::atomic<uint64_t> m_generation{0};
  CHeapRegistry m_heap;
};

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_ENGINE_H_
