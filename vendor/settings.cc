#include "vendor/settings.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/platform.h"

namespace vendor {
namespace {

constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::mutex g_pathMutex;
std::string g_testPath;

void Wipe(std::string& secret) {
  volatile char* bytes = &secret[0];
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Views into the file's text, so that no copy of a secret is left behind in freed
// memory: the only copy made is the value stored in VendorSettings.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Cuts a comment from an unquoted value, or takes a quoted one as it stands.
bool ReadValue(std::string_view raw, std::string_view& value) {
  std::string_view text = Trim(raw);
  if (!text.empty() && text[0] == '"') {
    std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return false;
    std::string_view rest = Trim(text.substr(close + 1));
    if (!rest.empty() && rest[0] != ';' && rest[0] != '#') return false;
    value = text.substr(1, close - 1);
    return true;
  }
  value = Trim(text.substr(0, text.find_first_of(";#")));
  return true;
}

std::string* Slot(VendorSettings& out, std::string_view name) {
  if (name == "account") return &out.account;
  if (name == "password") return &out.password;
  if (name == "endpoint1") return &out.endpoints[0];
  if (name == "endpoint2") return &out.endpoints[1];
  if (name == "endpoint3") return &out.endpoints[2];
  return nullptr;
}

// One line of the file; false when it is malformed. A NUL byte is: the vendor takes the
// account and password as C strings and would be handed only what comes before it.
bool ReadLine(std::string_view raw, bool& inVendor, VendorSettings& out) {
  if (raw.find('\0') != std::string_view::npos) return false;
  std::string_view line = Trim(raw);
  if (line.empty() || line[0] == ';' || line[0] == '#') return true;
  if (line[0] == '[') {
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    inVendor = Trim(line.substr(1, close - 1)) == "vendor";
    return true;
  }
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  std::string_view value;
  if (!ReadValue(line.substr(equals + 1), value)) return false;
  if (!inVendor) return true;
  if (std::string* slot = Slot(out, Trim(line.substr(0, equals)))) {
    Wipe(*slot);
    slot->assign(value.data(), value.size());
  }
  return true;
}

SettingsResult Validate(const VendorSettings& out) {
  if (out.account.empty() || out.password.empty()) return SettingsResult::kMissingKey;
  for (const std::string& endpoint : out.endpoints) {
    if (endpoint.empty()) return SettingsResult::kMissingKey;
  }
  if (!IsHostName(out.endpoints[0]) || !IsDottedIPv4(out.endpoints[1]) ||
      !IsDottedIPv4(out.endpoints[2])) {
    return SettingsResult::kBadEndpoint;
  }
  return SettingsResult::kOk;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

VendorSettings::~VendorSettings() { Wipe(password); }

SettingsResult ParseVendorSettings(const std::string& text, VendorSettings& out) {
  bool inVendor = false;
  // Windows editors often begin a UTF-8 file with a byte-order mark.
  std::size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (!ReadLine(std::string_view(text).substr(begin, end - begin), inVendor, out)) {
      return SettingsResult::kMalformed;
    }
    begin = end + 1;
  }
  return Validate(out);
}

SettingsResult LoadVendorSettings(const std::string& path, VendorSettings& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return SettingsResult::kNoFile;
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t read = std::fread(&text[0], 1, text.size(), file);
  std::fclose(file);
  if (read > kMaxFileBytes) {
    Wipe(text);  // what was read may hold the password all the same
    return SettingsResult::kNoFile;
  }
  text.resize(read);
  SettingsResult result = ParseVendorSettings(text, out);
  Wipe(text);
  return result;
}

std::string SettingsPath() {
  {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (!g_testPath.empty()) return g_testPath;
  }
  // Without the plug-in's own folder there is no file to read: an empty path fails,
  // where a bare name would be looked for in whatever the current folder is.
  const std::string folder = platform::ModuleFolderOf(&g_pathMutex);
  return folder.empty() ? std::string() : folder + kSettingsFileName;
}

void SetSettingsPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_testPath = path;
}

bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < text.size() && IsDigit(text[i]) && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t labelLength = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (labelLength == 0 || text[i - 1] == '-') return false;
      labelLength = 0;
    } else if (IsAlnum(c) || (c == '-' && labelLength > 0)) {
      if (++labelLength > 63) return false;
    } else {
      return false;
    }
  }
  return labelLength > 0 && text.back() != '-';
}

}  // namespace vendor
