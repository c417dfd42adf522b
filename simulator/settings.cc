#include "simulator/settings.h"

#include <cerrno>
#include <cstdlib>

namespace tdssim {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void ReadText(const char* name, std::string* value) {
  std::string text = Variable(name);
  if (!text.empty()) *value = std::move(text);
}

void ReadInteger(const char* name, int64_t high, int64_t* value) {
  ParseInteger(Variable(name), 0, high, value);
}

bool AllDigits(const std::string& text, size_t from, bool hex) {
  // Also rejects a bare "-" or "0x", where nothing follows the prefix.
  if (text.size() <= from) return false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool hex_digit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(hex && hex_digit)) return false;
  }
  return true;
}

}  // namespace

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // At most 18 characters, sign and leading zeros included, always fit in 64 bits, so strtoll
  // needs no overflow check.
  if (!AllDigits(text, text.rfind('-', 0) == 0 ? 1 : 0, false) || text.size() > 18) return false;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseSeed(const std::string& text, uint64_t* value) {
  const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
  if (!AllDigits(text, hex ? 2 : 0, hex)) return false;
  // A seed may use all 64 bits, so length is no guide here; strtoull reports overflow through
  // errno but never clears it.
  errno = 0;
  const unsigned long long parsed =
      std::strtoull(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
  if (errno == ERANGE) return false;
  *value = parsed;
  return true;
}

SimSettings ReadSettings() {
  SimSettings settings;
  ReadText("TDS_SIM_ACCOUNT", &settings.account);
  ReadText("TDS_SIM_PASSWORD", &settings.password);
  ParseSeed(Variable("TDS_SIM_SEED"), &settings.seed);
  ReadInteger("TDS_SIM_RATE", kMaxRate, &settings.rate);
  ReadInteger("TDS_SIM_DROP_EVERY_MS", kMaxMs, &settings.drop_every_ms);
  ReadInteger("TDS_SIM_REFUSE", kMaxCount, &settings.refuse);
  ReadInteger("TDS_SIM_RECONNECT_MS", kMaxMs, &settings.reconnect_ms);
  ReadInteger("TDS_SIM_LOGIN_DELAY_MS", kMaxLoginDelayMs, &settings.login_delay_ms);
  ReadInteger("TDS_SIM_SUBSCRIBE_DELAY_MS", kMaxLoginDelayMs, &settings.subscribe_delay_ms);
  ReadInteger("TDS_SIM_SNAPSHOT_DELAY_MS", kMaxLoginDelayMs, &settings.snapshot_delay_ms);
  ReadInteger("TDS_SIM_LOGIN_CALLBACK", kMaxCount, &settings.login_callback_every);
  ReadInteger("TDS_SIM_SUBSCRIBE_CALLBACK", kMaxCount, &settings.subscribe_callback_every);
  ReadInteger("TDS_SIM_SECOND_RATE", kMaxRate, &settings.second_rate);
  ReadInteger("TDS_SIM_FREE_CALLBACK", kMaxCount, &settings.free_callback_every);
  return settings;
}

}  // namespace tdssim
