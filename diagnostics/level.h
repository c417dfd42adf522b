// How much the diagnostics log writes, as the settings name it: "error" (failures
// only), "info" (also what the plug-in did and why it did nothing) and "debug" (also
// every request and the periodic figures). Each level writes what the ones before it do.
#ifndef ZIDIDIRERA_DIAGNOSTICS_LEVEL_H_
#define ZIDIDIRERA_DIAGNOSTICS_LEVEL_H_

#include <cstddef>
#include <string_view>

namespace diagnostics {

enum class Level { kError = 0, kInfo = 1, kDebug = 2 };

// "error", "info" or "debug".
inline const char* LevelName(Level level) {
  switch (level) {
    case Level::kError:
      return "error";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
  }
  return "info";
}

// A level's name in any case; false, with `out` unchanged, for any other text.
inline bool ParseLevel(std::string_view text, Level& out) {
  for (Level level : {Level::kError, Level::kInfo, Level::kDebug}) {
    const std::string_view name = LevelName(level);
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) {
      const char c =
          text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
      same = c == name[i];
    }
    if (same) {
      out = level;
      return true;
    }
  }
  return false;
}

}  // namespace diagnostics

#endif  // ZIDIDIRERA_DIAGNOSTICS_LEVEL_H_
