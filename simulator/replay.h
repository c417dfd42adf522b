// CReplay: a recording of the tap (tap/recording_format.h) played back as the vendor.
// The simulator answers from it instead of from its universe while one is loaded
// (TDS_SIM_REPLAY=FILE, or the control command "replay FILE"):
// - logins with the recorded statuses in their order, the last one for every login after;
// - code lists with the recorded text of the market asked for (null when none was
//   recorded);
// - snapshots by request: for each code asked for, the next recorded record of that
//   market and code (the last one again once they are used up), so that a host asking in
//   another order still gets the records recorded for what it asks;
// - pushes and connection reports at their recorded offsets after the replay's start,
//   TDS_SIM_REPLAY_SPEED times faster (1 the default), each push cut to the records of
//   instruments the instance subscribes, as the vendor's were. At speed 0 they go as fast
//   as the service thread goes, but none before the host has made as many TdsSubScribe
//   calls as had been made when it was recorded, so that a fast replay does not run
//   ahead of the subscriptions it is gated by.
// The replay starts, as the tap's recording does, at the first TdsCreateInstance (its
// entry) for TDS_SIM_REPLAY, and at the command otherwise.
//
// Not safe for concurrent use: the engine calls it with its lock held.
#ifndef ZIDIDIRERA_SIMULATOR_REPLAY_H_
#define ZIDIDIRERA_SIMULATOR_REPLAY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vendor/vendor_api.h"

namespace tdssim {

class CReplay {
 public:
  using Clock = std::chrono::steady_clock;

  // A push or a connection report of the recording.
  struct Timed {
    int64_t offsetNs;
    int64_t subscribesBefore;  // TdsSubScribe calls recorded before it
    bool connection;
    int32_t count;
    std::vector<unsigned char> records;  // count x 277
  };

  // Null with `why` for a file that is no recording, or holds no whole frame.
  static std::unique_ptr<CReplay> Load(const std::string& path, int64_t speed,
                                       Clock::time_point start, std::string* why);

  int32_t LoginStatus();
  const char* Codelist(const char* market, int32_t* count) const;
  // The recorded records for the codes asked for, in their order.
  std::vector<unsigned char> Snapshot(const char* market, const char* codes);

  void Subscribe(TdsHandle instance, bool add, const char* market, const char* codes);
  void Forget(TdsHandle instance);
  bool Subscribes(TdsHandle instance, const unsigned char* pushRecord) const;

  // The next event due by `now`, or null; Take moves past it.
  const Timed* Due(Clock::time_point now) const;
  void Take() { ++m_next; }

  // Speed 0 delivers as fast as the service thread can.
  bool Fastest() const { return m_speed == 0; }

 private:
  CReplay() = default;

  static std::string Key(const std::string& market, const std::string& code);

  int64_t m_speed = 1;
  Clock::time_point m_start;
  std::vector<int32_t> m_logins;
  std::size_t m_nextLogin = 0;
  std::map<std::string, std::string> m_codelists;  // by market
  struct Snapshots {
    std::vector<std::vector<unsigned char>> records;
    std::size_t next = 0;
  };
  std::map<std::string, Snapshots> m_snapshots;  // by Key(market, code)
  std::vector<Timed> m_timed;                    // in recorded order
  std::size_t m_next = 0;
  std::map<TdsHandle, std::set<std::string>> m_subscribed;  // Key(market, code)
  int64_t m_subscribeCalls = 0;
};

// The path of a "replay FILE" command, or false when the text is no such command.
bool ParseReplayCommand(const char* text, std::string* path);

// TDS_SIM_REPLAY and TDS_SIM_REPLAY_SPEED; an empty path when none is set.
std::string ReplayPathSetting();
int64_t ReplaySpeedSetting();

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_REPLAY_H_
