#include "vendor/settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The sections of the file and the keys each takes. A reason or a note names only
// these, so that it never repeats a text of the file that might be a secret written in
// the wrong place.
struct SectionKeys {
  const char* name;
  const char* keys[5];
  const char* told;  // the keys, as a note lists them
};
constexpr SectionKeys kSections[] = {
    {"vendor",
     {"account", "password", "endpoint1", "endpoint2", "endpoint3"},
     "account, password, endpoint1, endpoint2 and endpoint3"},
    {"diagnostics", {"log", "level"}, "log and level"},
    {"delivery",
     {"interval_ms", "changes_only", "feed_state", "quiet_after_ms"},
     "interval_ms, changes_only, feed_state and quiet_after_ms"},
    {"tap", {"real", "record", "max_mb"}, "real, record and max_mb"},
};
constexpr int kSectionCount = static_cast<int>(sizeof kSections / sizeof kSections[0]);
constexpr int kVendorSection = 0;
constexpr int kDiagnosticsSection = 1;
constexpr int kDeliverySection = 2;
constexpr int kNoSection = -1;       // before the first [section]
constexpr int kUnknownSection = -2;  // a section of another name, or a broken [section line

int SectionIndex(std::string_view name) {
  for (int i = 0; i < kSectionCount; ++i) {
    if (name == kSections[i].name) return i;
  }
  return kUnknownSection;
}

// The index of `name` among the keys of section `section`; -1 for another name.
int KeyIndex(int section, std::string_view name) {
  if (section < 0) return -1;
  for (int i = 0; i < 5; ++i) {
    const char* key = kSections[section].keys[i];
    if (key != nullptr && name == key) return i;
  }
  return -1;
}

std::string_view KnownKey(std::string_view name) {
  for (const SectionKeys& section : kSections) {
    for (const char* key : section.keys) {
      if (key != nullptr && name == key) return key;
    }
  }
  return std::string_view();
}

// One line of the file, taken apart.
struct Line {
  // kBrokenSection: a "[" line with no closing "]"; no one can tell which section the
  // lines after it belong to.
  enum Kind { kBlank, kSection, kSetting, kMalformed, kBrokenSection } kind = kBlank;
  std::string_view section;      // kSection
  std::string_view name, value;  // kSetting; `name` also for kMalformed when known
  std::string problem;           // kMalformed, kBrokenSection: why, for people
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
      out.kind = Line::kBrokenSection;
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

// Follows the file line by line: the section each line is in, and where each known key
// was first set, so that every reader sees the same sections and notes alike.
struct Cursor {
  int section = kNoSection;
  int first[kSectionCount][5] = {};  // the line that first set each key; 0: none yet
};

// Steps `cursor` over one line. Returns the index of the key when the line sets a known
// key of the section it is in, else -1. `note` gets what the line deserves to be told,
// for the reader of the section the line is in (cursor.section after the step): a line
// that cannot be read, an unknown key, a repeated one, a section of no known name.
int Step(Cursor& cursor, int number, const Line& line, std::string& note) {
  note.clear();
  if (line.kind == Line::kSection) {
    cursor.section = SectionIndex(line.section);
    if (cursor.section == kUnknownSection) {
      note = AtLine(number,
                    "an unknown [section] (they are vendor, diagnostics, delivery and tap); "
                    "its lines are ignored");
    }
    return -1;
  }
  if (line.kind == Line::kBrokenSection) {
    cursor.section = kUnknownSection;  // whatever it meant to open, no reader takes its lines
    note = AtLine(number, line.problem + "; the lines up to the next [section] are ignored");
    return -1;
  }
  if (cursor.section == kUnknownSection || line.kind == Line::kBlank) return -1;
  if (line.kind == Line::kMalformed) {
    note = AtLine(number, line.problem + "; the line is ignored");
    return -1;
  }
  if (cursor.section == kNoSection) {
    note = AtLine(number, "a setting outside any [section]; the line is ignored");
    return -1;
  }
  const SectionKeys& keys = kSections[cursor.section];
  const int key = KeyIndex(cursor.section, line.name);
  if (key < 0) {
    note = AtLine(number, "[" + std::string(keys.name) + "] takes only " + keys.told +
                              "; the line is ignored");
    return -1;
  }
  int& first = cursor.first[cursor.section][key];
  if (first == 0) {
    first = number;
  } else {
    note = AtLine(number, std::string(keys.keys[key]) + " is set again (first on line " +
                              std::to_string(first) + "); the last one is used");
  }
  return key;
}

void Tell(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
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
      Tell(why, std::string("settings: missing key ") + kSections[kVendorSection].keys[i]);
    } else {
      Tell(why,
           AtLine(lines.line[i], std::string(kSections[kVendorSection].keys[i]) + " is empty"));
    }
    return SettingsResult::kMissingKey;
  }
  for (int i = 2; i < 5; ++i) {
    const std::string& endpoint = Slot(out, i);
    const bool valid = i == 2 ? IsHostName(endpoint) : IsDottedIPv4(endpoint);
    if (!valid) {
      Tell(why,
           AtLine(lines.line[i], std::string(kSections[kVendorSection].keys[i]) +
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

void ReadDiagnosticsSetting(int number, int key, const Line& line, DiagnosticsSettings& out) {
  if (key == 0) {
    out.logPath.assign(line.value.data(), line.value.size());
  } else if (!diagnostics::ParseLevel(line.value, out.level)) {
    out.level = diagnostics::Level::kInfo;
    out.notes.push_back(AtLine(number, "level is not error, info or debug; info is used"));
  }
}

// A whole number from `low` to `high`, in decimal digits alone.
bool ParseWhole(std::string_view text, uint32_t low, uint32_t high, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < low || value > high) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool ParseYesNo(std::string_view text, bool& out) {
  if (text != "yes" && text != "no") return false;
  out = text == "yes";
  return true;
}

void ReadWhole(int number, const Line& line, const char* key, uint32_t low, uint32_t high,
               uint32_t fallback, uint32_t& out, std::vector<std::string>& notes) {
  if (ParseWhole(line.value, low, high, out)) return;
  out = fallback;
  notes.push_back(AtLine(number, std::string(key) + " is not a whole number from " +
                                     std::to_string(low) + " to " + std::to_string(high) + "; " +
                                     std::to_string(fallback) + " is used"));
}

void ReadYesNo(int number, const Line& line, const char* key, bool fallback, bool& out,
               std::vector<std::string>& notes) {
  if (ParseYesNo(line.value, out)) return;
  out = fallback;
  notes.push_back(AtLine(
      number, std::string(key) + " is not yes or no; " + (fallback ? "yes" : "no") + " is used"));
}

void ReadDeliverySetting(int number, int key, const Line& line, DeliverySettings& out) {
  const DeliverySettings defaults;
  const char* name = kSections[kDeliverySection].keys[key];
  switch (key) {
    case 0:
      ReadWhole(number, line, name, 20, 300, defaults.intervalMs, out.intervalMs, out.notes);
      break;
    case 1:
      ReadYesNo(number, line, name, defaults.changesOnly, out.changesOnly, out.notes);
      break;
    case 2:
      ReadYesNo(number, line, name, defaults.feedState, out.feedState, out.notes);
      break;
    default:
      ReadWhole(number, line, name, 100, 3600000, defaults.quietAfterMs, out.quietAfterMs,
                out.notes);
      break;
  }
}

// Whether the diagnostics reader tells the notes of lines in `section`: it tells those
// of every section without a reader of its own that tells them. The login tells the
// [vendor] lines it cannot read, the [delivery] reader its own.
bool DiagnosticsNotes(int section, const Line& line) {
  if (section == kDeliverySection) return false;
  return section != kVendorSection || line.kind != Line::kMalformed;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

VendorSettings::~VendorSettings() { Wipe(password); }

SettingsResult ParseVendorSettings(const std::string& text, VendorSettings& out, std::string* why) {
  Cursor cursor;
  SlotLines lines;
  std::string note;
  SettingsResult result = SettingsResult::kOk;
  ForEachLine(text, [&](int number, const Line& line) {
    // A line it cannot read stops the login only where the login would read it: in
    // [vendor], or a broken [section line, after which a [vendor] key may be taken
    // for another section's.
    const bool inVendor = cursor.section == kVendorSection;
    const int key = Step(cursor, number, line, note);
    if (line.kind == Line::kBrokenSection || (inVendor && line.kind == Line::kMalformed)) {
      Tell(why, AtLine(number, line.problem));
      result = SettingsResult::kMalformed;
      return false;
    }
    lines.sawSection = lines.sawSection || cursor.section == kVendorSection;
    if (cursor.section == kVendorSection && key >= 0) {
      std::string& slot = Slot(out, key);
      Wipe(slot);
      slot.assign(line.value.data(), line.value.size());
      lines.line[key] = number;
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
  Cursor cursor;
  std::string note;
  ForEachLine(text, [&](int number, const Line& line) {
    const int key = Step(cursor, number, line, note);
    if (!note.empty() && DiagnosticsNotes(cursor.section, line)) out.notes.push_back(note);
    if (cursor.section == kDiagnosticsSection && key >= 0) {
      ReadDiagnosticsSetting(number, key, line, out);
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

void ParseDeliverySettings(const std::string& text, DeliverySettings& out) {
  Cursor cursor;
  std::string note;
  ForEachLine(text, [&](int number, const Line& line) {
    const int key = Step(cursor, number, line, note);
    if (cursor.section != kDeliverySection) return true;
    if (!note.empty()) out.notes.push_back(note);
    if (key >= 0) ReadDeliverySetting(number, key, line, out);
    return true;
  });
}

void LoadDeliverySettings(const std::string& path, DeliverySettings& out) {
  std::string text;
  if (ReadFile(path, text, nullptr) == SettingsResult::kOk) ParseDeliverySettings(text, out);
  Wipe(text);
}

std::string SettingsPath() {
  {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (!g_testPath.empty()) return g_testPath;
  }
  const char* named = std::getenv(kSettingsVariable);
  if (named != nullptr && named[0] != '\0') return named;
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

void ReadTapSetting(int number, int key, const Line& line, TapSettings& out) {
  if (key == 0) {
    out.real.assign(line.value.data(), line.value.size());
  } else if (key == 1) {
    out.record.assign(line.value.data(), line.value.size());
  } else {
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
  }
}

}  // namespace

void ParseTapSettings(const std::string& text, TapSettings& out) {
  const int tapSection = SectionIndex("tap");
  Cursor cursor;
  std::string note;
  ForEachLine(text, [&](int number, const Line& line) {
    const int key = Step(cursor, number, line, note);
    if (cursor.section != tapSection) return true;
    if (!note.empty()) out.notes.push_back(note);
    if (key >= 0) ReadTapSetting(number, key, line, out);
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
