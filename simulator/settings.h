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
};

// Defaults overridden by every TDS_SIM_* variable that is set, non-empty and valid.
SimSettings ReadSettings();

// A decimal integer in [low, high], nothing else; false leaves `value` alone.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value);

// Decimal, or hexadecimal after "0x"; false leaves `value` alone.
bool ParseSeed(const std::string& text, uint64_t* value);

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_SETTINGS_H_
