#include "vendor/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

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
enum class ValueRead { kOk, kOpenQuote, kAfterQuote };
ValueRead ReadValue(std::string_view raw, std::string_view& value) {
  std::string_view text = Trim(raw);
  if (!text.empty() && text[0] == '"') {
    std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return ValueRead::kOpenQuote;
    std::string_view rest = Trim(text.substr(close + 1));
    if (!rest.empty() && rest[0] != ';' && rest[0] != '#') return ValueRead::kAfterQuote;
    value = text.substr(1, close - 1);
    return ValueRead::kOk;
  }
  value = Trim(text.substr(0, text.find_first_of(";#")));
  return ValueRead::kOk;
}

// The keys a reason may name: only these, so that a reason never repeats a text of the
// file that might be a secret written in the wrong place.
constexpr const char* kKnownKeys[] = {"account",   "password", "endpoint1", "endpoint2",
                                      "endpoint3", "log",      "level"};

std::string_view KnownKey(std::string_view name) {
  for (const char* key : kKnownKeys) {
    if (name == key) return key;
  }
  return std::string_view();
}

// One line of the file, taken apart.
struct Line {
  enum Kind { kBlank, kSection, kSetting, kMalformed } kind = kBlank;
  std::string_view section;      // kSection
  std::string_view name, value;  // kSetting; `name` also for kMalformed when known
  std::string problem;           // kMalformed: why, for people
};

std::string QuoteProblem(ValueRead read, std::string_view key) {
  const std::string of =
      key.empty() ? std::string("a quoted value") : "the quoted value of " + std::string(key);
  return read == ValueRead::kOpenQuote ? of + " has no closing quote" : "text follows " + of;
}

// A NUL byte makes a line malformed: the vendor takes the account and password as C
// strings and would be handed only what comes before it.
Line ReadLine(std::string_view raw) {
  Line out;
  if (raw.find('\0') != std::string_view::npos) {
    out.kind = Line::kMalformed;
    out.problem = "holds a NUL byte";
    return out;
  }
  std::string_view line = Trim(raw);
  if (line.empty() || line[0] == ';' || line[0] == '#') return out;
  if (line[0] == '[') {
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
      out.kind = Line::kMalformed;
      out.problem = "a [section] has no closing ]";
      return out;
    }
    out.kind = Line::kSection;
    out.section = Trim(line.substr(1, close - 1));
    return out;
  }
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    out.kind = Line::kMalformed;
    out.problem = "neither blank, a comment, a [section] nor name = value";
    return out;
  }
  out.name = Trim(line.substr(0, equals));
  const ValueRead read = ReadValue(line.substr(equals + 1), out.value);
  if (read != ValueRead::kOk) {
    out.kind = Line::kMalformed;
    out.name = KnownKey(out.name);
    out.problem = QuoteProblem(read, out.name);
    return out;
  }
  out.kind = Line::kSetting;
  return out;
}

// Calls visit(number, line) for every line of the text, numbered from 1, after a UTF-8
// byte-order mark (Windows editors often begin a file with one); stops when visit
// returns false.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  int number = 0;
  std::size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (!visit(++number, ReadLine(std::string_view(text).substr(begin, end - begin)))) return;
    begin = end + 1;
  }
}

std::string AtLine(int number, const std::string& what) {
  return "settings: line " + std::to_string(number) + ": " + what;
}

void Tell(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

constexpr const char* kVendorKeys[] = {"account", "password", "endpoint1", "endpoint2",
                                       "endpoint3"};

// The slot of a vendor key, in the order of kVendorKeys; -1 for another name.
int SlotIndex(std::string_view name) {
  for (int i = 0; i < 5; ++i) {
    if (name == kVendorKeys[i]) return i;
  }
  return -1;
}

std::string& Slot(VendorSettings& out, int index) {
  if (index == 0) return out.account;
  if (index == 1) return out.password;
  return out.endpoints[index - 2];
}

// Where each vendor key was last set; 0 when it never was.
struct SlotLines {
  bool sawSection = false;
  int line[5] = {0, 0, 0, 0, 0};
};

SettingsResult Validate(VendorSettings& out, const SlotLines& lines, std::string* why) {
  for (int i = 0; i < 5; ++i) {
    if (!Slot(out, i).empty()) continue;
    if (!lines.sawSection) {
      Tell(why, "settings: no [vendor] section");
    } else if (lines.line[i] == 0) {
      Tell(why, std::string("settings: missing key ") + kVendorKeys[i]);
    } else {
      Tell(why, AtLine(lines.line[i], std::string(kVendorKeys[i]) + " is empty"));
    }
    return SettingsResult::kMissingKey;
  }
  for (int i = 2; i < 5; ++i) {
    const std::string& endpoint = Slot(out, i);
    const bool valid = i == 2 ? IsHostName(endpoint) : IsDottedIPv4(endpoint);
    if (!valid) {
      Tell(why,
           AtLine(lines.line[i], std::string(kVendorKeys[i]) +
                                     (i == 2 ? " is not a host name" : " is not dotted IPv4")));
      return SettingsResult::kBadEndpoint;
    }
  }
  return SettingsResult::kOk;
}

// The whole file into `text`; kOk or kNoFile.
SettingsResult ReadFile(const std::string& path, std::string& text, std::string* why) {
  errno = 0;
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int error = errno;
    if (path.empty()) {
      Tell(why, "settings: no file: the plug-in's folder is unknown");
    } else if (error == ENOENT || error == 0) {
      Tell(why, "settings: no file " + path);
    } else {
      Tell(why, "settings: cannot read " + path + ": " + std::strerror(error));
    }
    return SettingsResult::kNoFile;
  }
  text.assign(kMaxFileBytes + 1, '\0');
  std::size_t read = std::fread(&text[0], 1, text.size(), file);
  std::fclose(file);
  if (read > kMaxFileBytes) {
    Wipe(text);  // what was read may hold the password all the same
    Tell(why, "settings: " + path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return SettingsResult::kNoFile;
  }
  text.resize(read);
  return SettingsResult::kOk;
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 2 && path[1] == ':';  // a Windows drive
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ReadDiagnosticsSetting(int number, const Line& line, DiagnosticsSettings& out) {
  if (line.name == "log") {
    out.logPath.assign(line.value.data(), line.value.size());
  } else if (line.name == "level") {
    if (!diagnostics::ParseLevel(line.value, out.level)) {
      out.notes.push_back(AtLine(number, "level is not error, info or debug; info is used"));
    }
  } else {
    out.notes.push_back(
        AtLine(number, "[diagnostics] takes only log and level; the line is ignored"));
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

VendorSettings::~VendorSettings() { Wipe(password); }

SettingsResult ParseVendorSettings(const std::string& text, VendorSettings& out, std::string* why) {
  bool inVendor = false;
  SlotLines lines;
  SettingsResult result = SettingsResult::kOk;
  ForEachLine(text, [&](int number, const Line& line) {
    switch (line.kind) {
      case Line::kMalformed:
        Tell(why, AtLine(number, line.problem));
        result = SettingsResult::kMalformed;
        return false;
      case Line::kSection:
        inVendor = line.section == "vendor";
        lines.sawSection = lines.sawSection || inVendor;
        break;
      case Line::kSetting:
        if (const int index = inVendor ? SlotIndex(line.name) : -1; index >= 0) {
          std::string& slot = Slot(out, index);
          Wipe(slot);
          slot.assign(line.value.data(), line.value.size());
          lines.line[index] = number;
        }
        break;
      case Line::kBlank:
        break;
    }
    return true;
  });
  return result == SettingsResult::kOk ? Validate(out, lines, why) : result;
}

SettingsResult LoadVendorSettings(const std::string& path, VendorSettings& out, std::string* why) {
  std::string text;
  SettingsResult result = ReadFile(path, text, why);
  if (result == SettingsResult::kOk) result = ParseVendorSettings(text, out, why);
  Wipe(text);
  return result;
}

void ParseDiagnosticsSettings(const std::string& text, DiagnosticsSettings& out) {
  bool inDiagnostics = false;
  ForEachLine(text, [&](int number, const Line& line) {
    if (line.kind == Line::kSection) inDiagnostics = line.section == "diagnostics";
    if (!inDiagnostics) return true;
    if (line.kind == Line::kSetting) ReadDiagnosticsSetting(number, line, out);
    if (line.kind == Line::kMalformed) {
      out.notes.push_back(AtLine(number, line.problem + "; the line is ignored"));
    }
    return true;
  });
}

void LoadDiagnosticsSettings(const std::string& path, DiagnosticsSettings& out) {
  std::string text;
  if (ReadFile(path, text, nullptr) == SettingsResult::kOk) ParseDiagnosticsSettings(text, out);
  Wipe(text);
  if (!out.logPath.empty() && !IsAbsolutePath(out.logPath)) {
    out.logPath = FolderOf(path) + out.logPath;
  }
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

// The [tap] section: read by the tap library, which links this file for it.
namespace {

constexpr uint32_t kMaxTapMb = 1024 * 1024;

void ReadTapSetting(int number, const Line& line, TapSettings& out) {
  if (line.name == "real") {
    out.real.assign(line.value.data(), line.value.size());
  } else if (line.name == "record") {
    out.record.assign(line.value.data(), line.value.size());
  } else if (line.name == "max_mb") {
    uint64_t value = 0;
    bool digits = !line.value.empty() && line.value.size() <= 8;
    for (char c : line.value) {
      digits = digits && IsDigit(c);
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits || value < 1 || value > kMaxTapMb) {
      out.notes.push_back(AtLine(number, "max_mb is not a whole number from 1 to " +
                                             std::to_string(kMaxTapMb) + "; " +
                                             std::to_string(out.maxMb) + " is used"));
      return;
    }
    out.maxMb = static_cast<uint32_t>(value);
  } else {
    out.notes.push_back(AtLine(number,
                               "[tap] takes only real, record and max_mb; the line is "
                               "ignored"));
  }
}

}  // namespace

void ParseTapSettings(const std::string& text, TapSettings& out) {
  bool inTap = false;
  ForEachLine(text, [&](int number, const Line& line) {
    if (line.kind == Line::kSection) inTap = line.section == "tap";
    if (!inTap) return true;
    if (line.kind == Line::kSetting) ReadTapSetting(number, line, out);
    if (line.kind == Line::kMalformed) {
      out.notes.push_back(AtLine(number, line.problem + "; the line is ignored"));
    }
    return true;
  });
}

bool LoadTapSettings(const std::string& path, TapSettings& out, std::string* why) {
  std::string text;
  if (ReadFile(path, text, why) != SettingsResult::kOk) return false;
  ParseTapSettings(text, out);
  Wipe(text);  // the [vendor] section beside it holds the password
  for (std::string* file : {&out.real, &out.record}) {
    if (!file->empty() && !IsAbsolutePath(*file)) *file = FolderOf(path) + *file;
  }
  return true;
}

}  // namespace vendor
