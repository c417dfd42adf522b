// The simulator's settings, taken from the environment (see tds_sim.h for each variable),
// and the strict number parsing shared with the control commands.
#ifndef ZIDIDIRERA_SIMULATOR_SETTINGS_H_
#define ZIDIDIRERA_SIMULATOR_SETTINGS_H_

#include <cstdint>
#include <string>

namespace tdssim {

struct SimSettings {
  std::string account = "sim-account";
  std::string password = "sim-secret";
  uint64_t seed = 20240607;
  int64_t rate = 2000;
  int64_t drop_every_ms = 0;
  int64_t refuse = 0;
  int64_t reconnect_ms = 1000;
  int64_t login_delay_ms = 0;
  int64_t subscribe_delay_ms = 0;
  int64_t snapshot_delay_ms = 0;
  int64_t login_callback_every = 0;      // 0: none
  int64_t subscribe_callback_every = 0;  // 0: none
  int64_t second_rate = 0;               // 0: no second push thread
  int64_t free_callback_every = 0;       // 0: none
};

// The limits of the settings, shared with the control commands.
inline constexpr int64_t kMaxRate = 1000000;
inline constexpr int64_t kMaxMs = 24 * 3600 * 1000;
inline constexpr int64_t kMaxLoginDelayMs = 600000;  // also of subscriptions and snapshots
inline constexpr int64_t kMaxCount = 1000000000;

// Defaults overridden by every TDS_SIM_* variable that is set, non-empty and valid.
SimSettings ReadSettings();

// A decimal integer in [low, high], nothing else; false leaves `value` alone.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value);

// Decimal, or hexadecimal after "0x"; false leaves `value` alone.
bool ParseSeed(const std::string& text, uint64_t* value);

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_SETTINGS_H_
