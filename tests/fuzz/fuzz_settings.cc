// Arbitrary bytes as the text of the settings file. Whatever the bytes, parsing must not
// fail on memory; a file that parses must give values fit for the vendor (no NUL, valid
// endpoints); and the same file written with CRLF line ends or opened by a byte-order
// mark must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vendor/settings.h"

namespace {

struct Parsed {
  vendor::SettingsResult result;
  std::string account, password, endpoints[3];
};

Parsed Parse(const std::string& text) {
  vendor::VendorSettings settings;
  Parsed p{vendor::ParseVendorSettings(text, settings), settings.account, settings.password,
           {settings.endpoints[0], settings.endpoints[1], settings.endpoints[2]}};
  return p;
}

bool Same(const Parsed& a, const Parsed& b) {
  if (a.result != b.result) return false;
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
