#include "simulator/commands.h"

#include "simulator/settings.h"

namespace tdssim {
namespace {

constexpr int64_t kDefaultBurstMs = 1000;

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ' ' || *c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

struct Grammar {
  const char* word;
  CommandKind kind;
  int arguments;  // required
  int64_t high;   // of the first argument
};

constexpr Grammar kGrammar[] = {
    {"drop", CommandKind::kDrop, 0, 0},
    {"refuse", CommandKind::kRefuse, 1, kMaxCount},
    {"burst", CommandKind::kBurst, 1, 1000},
    {"rate", CommandKind::kRate, 1, kMaxRate},
    {"drop-every", CommandKind::kDropEvery, 1, kMaxMs},
    {"reconnect", CommandKind::kReconnect, 1, kMaxMs},
    {"login-delay", CommandKind::kLoginDelay, 1, kMaxLoginDelayMs},
    {"subscribe-delay", CommandKind::kSubscribeDelay, 1, kMaxLoginDelayMs},
    {"snapshot-delay", CommandKind::kSnapshotDelay, 1, kMaxLoginDelayMs},
    {"free-callback", CommandKind::kFreeCallback, 1, kMaxCount},
    {"push-max", CommandKind::kPushMax, 0, 0},
    {"login-callback", CommandKind::kLoginCallback, 1, kMaxCount},
    {"subscribe-callback", CommandKind::kSubscribeCallback, 1, kMaxCount},
    {"second-rate", CommandKind::kSecondRate, 1, kMaxRate},
    {"pause", CommandKind::kPause, 0, 0},
    {"resume", CommandKind::kResume, 0, 0},
    {"reset", CommandKind::kReset, 0, 0},
    {"stop", CommandKind::kStop, 0, 0},
};

bool ParseArguments(const Grammar& grammar, const std::vector<std::string>& words,
                    Command* command) {
  const size_t given = words.size() - 1;
  const bool burst = grammar.kind == CommandKind::kBurst;
  // A burst may carry a second argument, its duration: "burst 10 500" gives value 10 and value2
  // 500, while "burst 10" keeps the default of 1000.
  if (given != static_cast<size_t>(grammar.arguments) && !(burst && given == 2)) return false;
  command->kind = grammar.kind;
  command->value = 0;
  command->value2 = kDefaultBurstMs;
  if (given == 0) return true;
  // "refuse off" means the same as "refuse 0", since value is already 0 here.
  if (grammar.kind == CommandKind::kRefuse && words[1] == "off") return true;
  // Zero is a valid argument except for a burst, whose factor starts at 1.
  const int64_t low = burst ? 1 : 0;
  // On failure kind and the defaults are already written, so a caller must not use the command
  // after false.
  if (!ParseInteger(words[1], low, grammar.high, &command->value)) return false;
  return given == 1 || ParseInteger(words[2], 1, kMaxMs, &command->value2);
}

}  // namespace

bool ParseCommand(const char* text, Command* command) {
  if (text == nullptr) return false;
  const std::vector<std::string> words = Words(text);
  if (words.empty()) return false;
  for (const Grammar& grammar : kGrammar) {
    if (words[0] == grammar.word) return ParseArguments(grammar, words, command);
  }
  return false;
}

std::vector<std::string> ParseCodeList(const char* text) {
  std::vector<std::string> codes;
  std::string code;
  // The text must not be null, as it is read at once.
  const char* c = text;
  if (*c == '(') ++c;
  for (; *c != '\0' && *c != ')'; ++c) {
    if (*c == ',') {
      if (!code.empty()) codes.push_back(code);
      code.clear();
    } else {
      code += *c;
    }
  }
  if (!code.empty()) codes.push_back(code);
  return codes;
}

}  // namespace tdssim
