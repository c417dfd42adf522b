// Arbitrary bytes as the text of the settings file. Whatever the bytes, parsing must not
// fail on memory; a file that parses must give values fit for the vendor (no NUL, valid
// endpoints); and the same file written with CRLF line ends or opened by a byte-order
// mark must read the same; the [delivery] values stay in their ranges. A refusal's
// reason, and the notes of the readers, are the readers' own words: short printable text that
// repeats none of the file's bytes, which random bytes would soon show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vendor/settings.h"

namespace {

struct Parsed {
  vendor::SettingsResult result;
  std::string account, password, endpoints[3];
  std::string why;                 // as the reader tells a refusal
  std::vector<std::string> notes;  // of the [diagnostics] reader, then the [delivery] one
};

Parsed Parse(const std::string& text) {
  vendor::VendorSettings settings;
  const vendor::SettingsResult result = vendor::ParseVendorSettings(text, settings);
  Parsed p{result,
           settings.account,
           settings.password,
           {settings.endpoints[0], settings.endpoints[1], settings.endpoints[2]},
           "",
           {}};
  vendor::VendorSettings told;
  if (vendor::ParseVendorSettings(text, told, &p.why) != result) std::abort();
  vendor::DiagnosticsSettings diagnostics;
  vendor::ParseDiagnosticsSettings(text, diagnostics);
  p.notes = diagnostics.notes;
  vendor::DeliverySettings delivery;
  vendor::ParseDeliverySettings(text, delivery);
  if (delivery.intervalMs < 20 || delivery.intervalMs > 300 || delivery.quietAfterMs < 100 ||
      delivery.quietAfterMs > 3600000) {
    std::abort();
  }
  p.notes.insert(p.notes.end(), delivery.notes.begin(), delivery.notes.end());
  return p;
}

bool IsOwnWords(const std::string& reason) {
  if (reason.rfind("settings: ", 0) != 0 || reason.size() > 160) return false;
  for (char c : reason) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// A reason exactly when refused, and every reason and note in the reader's own words.
void CheckReasons(const Parsed& p) {
  if (p.why.empty() != (p.result == vendor::SettingsResult::kOk)) std::abort();
  if (!p.why.empty() && !IsOwnWords(p.why)) std::abort();
  for (const std::string& note : p.notes) {
    if (!IsOwnWords(note)) std::abort();
  }
}

bool Same(const Parsed& a, const Parsed& b) {
  if (a.result != b.result || a.why != b.why || a.notes != b.notes) return false;
  if (a.result != vendor::SettingsResult::kOk) return true;
  return a.account == b.account && a.password == b.password && a.endpoints[0] == b.endpoints[0] &&
         a.endpoints[1] == b.endpoints[1] && a.endpoints[2] == b.endpoints[2];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Parsed plain = Parse(text);
  if (plain.result == vendor::SettingsResult::kOk) {
    for (const std::string* value : {&plain.account, &plain.password}) {
      if (value->empty() || value->find('\0') != std::string::npos) std::abort();
    }
    if (!vendor::IsHostName(plain.endpoints[0]) || !vendor::IsDottedIPv4(plain.endpoints[1]) ||
        !vendor::IsDottedIPv4(plain.endpoints[2])) {
      std::abort();
    }
  }
  CheckReasons(plain);
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  if (!Same(plain, Parse(crlf))) std::abort();
  if (text.compare(0, 3, "\xEF\xBB\xBF") != 0 && !Same(plain, Parse("\xEF\xBB\xBF" + text))) {
    std::abort();
  }
  return 0;
}
