// Parsing of the control commands of TdsSimControl (listed in tds_sim.h) and of the
// bracketed code lists the vendor functions take. Pure functions, safe on any thread.
#ifndef ZIDIDIRERA_SIMULATOR_COMMANDS_H_
#define ZIDIDIRERA_SIMULATOR_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tdssim {

enum class CommandKind {
  kDrop,
  kRefuse,
  kBurst,
  kRate,
  kDropEvery,
  kReconnect,
  kLoginDelay,
  kSubscribeDelay,
  kSnapshotDelay,
  kFreeCallback,
  kPushMax,
  kLoginCallback,
  kSubscribeCallback,
  kSecondRate,
  kPause,
  kResume,
  kReset,
  kStop,
};

struct Command {
  CommandKind kind;
  int64_t value;   // N, R or MS
  int64_t value2;  // the duration of a burst
};

// False for null, an unknown word, a missing, extra or out-of-range argument.
bool ParseCommand(const char* text, Command* command);

// The codes of "(c1,c2,...)": an optional "(", codes separated by ",", up to ")" or the
// end. Bytes are kept as they are; empty codes are dropped.
std::vector<std::string> ParseCodeList(const char* text);

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_COMMANDS_H_
