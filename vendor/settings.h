// The settings file, zididirera.ini: read from the folder of the plug-in library, or
// from the file that the environment variable ZIDIDIRERA_SETTINGS names. Its sections
// are each read on their own, so that a fault in one never touches another:
//
//   [vendor]                         ; read at every login
//   account   = ...
//   password  = ...
//   endpoint1 = quotes.example.net   ; host name
//   endpoint2 = 192.0.2.10           ; dotted IPv4
//   endpoint3 = 192.0.2.11           ; dotted IPv4
//
//   [diagnostics]                    ; read once, when the plug-in starts
//   log   = zididirera.log           ; a path; a relative one is taken from the file's folder
//   level = info                     ; error, info (the default) or debug
//
//   [delivery]                       ; opt-in; read by the response thread's owner
//   interval_ms    = 300             ; 20 to 300
//   changes_only   = no              ; yes or no
//   feed_state     = no              ; yes or no
//   quiet_after_ms = 5000            ; 100 to 3600000
//
//   [tap]                            ; read by the tap library: real, record, max_mb
//
// Lines end in LF or CRLF, and a UTF-8 byte-order mark may open the file; blanks
// around names and values are ignored; ";" or "#" starts a comment. A value in double
// quotes is taken as it stands, comment characters included.
//
// What a reader does not take is a settings note with its line, never an error: a key
// its section does not know, a key set again (the last one is used), a line outside
// any section, a section of no known name, a bad value of an optional section (its
// default is used), and a line that cannot be read anywhere but in [vendor]. Only a
// line of [vendor] that cannot be read, or a "[" line with no closing "]" (after which
// no one can tell which section a line is in), stops the login. The [diagnostics]
// reader carries the notes of the whole file but [delivery]'s, which its own reader
// carries, and the [vendor] lines that stop the login, which the refusal tells.
//
// The password is never printed, logged or echoed; VendorSettings wipes its copy, and
// the file's text, when it goes. A refusal's reason or a note names a line, a section
// and a key of those above, never a value.
#ifndef ZIDIDIRERA_VENDOR_SETTINGS_H_
#define ZIDIDIRERA_VENDOR_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/level.h"

namespace vendor {

inline constexpr const char* kSettingsFileName = "zididirera.ini";
// Names the settings file in place of the one beside the plug-in, when set and not
// empty: an operator keeps the password outside the program's folder.
inline constexpr const char* kSettingsVariable = "ZIDIDIRERA_SETTINGS";

struct VendorSettings {
  VendorSettings() = default;
  VendorSettings(const VendorSettings&) = delete;
  VendorSettings& operator=(const VendorSettings&) = delete;
  ~VendorSettings();

  std::string account;
  std::string password;
  std::string endpoints[3];
};

enum class SettingsResult {
  kOk,
  kNoFile,       // missing, unreadable or too large
  kMalformed,    // a line that is neither blank, comment, section nor name = value
  kMissingKey,   // account, password or an endpoint absent or empty
  kBadEndpoint,  // endpoint1 not a host name, endpoint2 or 3 not a dotted IPv4 address
};

// Parses the text of a settings file into `out`; `out` is complete only on kOk. Unless
// kOk, `why` (when given) says why for people, with the line and the key where one is
// to blame: "settings: line 4: endpoint2 is not dotted IPv4", "settings: missing key
// password".
SettingsResult ParseVendorSettings(const std::string& text, VendorSettings& out,
                                   std::string* why = nullptr);
// Reads and parses the file at `path`; a file that cannot be read gives "settings: no
// file PATH" or "settings: cannot read PATH: REASON".
SettingsResult LoadVendorSettings(const std::string& path, VendorSettings& out,
                                  std::string* why = nullptr);

// The [diagnostics] section.
struct DiagnosticsSettings {
  std::string logPath;  // empty: no log
  diagnostics::Level level = diagnostics::Level::kInfo;
  // What of the section was ignored, and why, in the words of a refusal: "settings:
  // line 9: level is not error, info or debug".
  std::vector<std::string> notes;
};

// Reads the [diagnostics] section of the text into `out`. Nothing outside it changes
// what it reads, so a file that the vendor settings refuse still turns the log on; a
// line of the section that cannot be read is left out, with a note. The notes of the
// other sections but [delivery] come here too (see the head of this file).
void ParseDiagnosticsSettings(const std::string& text, DiagnosticsSettings& out);
// Reads the file at `path`, and takes a relative log path from the file's folder. A
// file that cannot be read gives no log.
void LoadDiagnosticsSettings(const std::string& path, DiagnosticsSettings& out);

// The settings file every reader reads: the one a test set, else the one that
// ZIDIDIRERA_SETTINGS names, else zididirera.ini in the folder of the module that holds
// the plug-in; empty when that folder cannot be found.
std::string SettingsPath();
// Tests point the plug-in at a file of their own; empty restores the default.
void SetSettingsPathForTesting(const std::string& path);

// The opt-in [delivery] section: how the plug-in paces what it sends. A line that
// cannot be read, or a value out of its range, is a note with its line, and that key's
// default stands.
struct DeliverySettings {
  uint32_t intervalMs = 300;     // interval_ms, 20..300
  bool changesOnly = false;      // changes_only = yes|no
  bool feedState = false;        // feed_state = yes|no
  uint32_t quietAfterMs = 5000;  // quiet_after_ms, 100..3600000
  // "settings: line 7: interval_ms is not a whole number from 20 to 300; 300 is used"
  std::vector<std::string> notes;
};

void ParseDeliverySettings(const std::string& text, DeliverySettings& out);
// Reads the file at `path`; a file that cannot be read leaves the defaults.
void LoadDeliverySettings(const std::string& path, DeliverySettings& out);

// Four decimal numbers 0 to 255, separated by ".", without leading zeros or blanks.
bool IsDottedIPv4(const std::string& text);
// Labels of letters, digits and "-", separated by "."; at most 253 characters.
bool IsHostName(const std::string& text);

// The [tap] section, read by the tap library (tap/), which stands in for the vendor's
// library beside the plug-in and records what the real one does:
//
//   [tap]
//   real   = libtds-real.dll   ; the vendor's library, under another name
//   record = session.tdsrec    ; the recording it writes
//   max_mb = 1024              ; the recording ends with a closing frame at this size
//
// Relative paths are taken from the settings file's folder.
struct TapSettings {
  std::string real, record;
  uint32_t maxMb = 1024;
  // What of the section was ignored, and why: "settings: line 7: max_mb is not a whole
  // number from 1 to 1048576; 1024 is used".
  std::vector<std::string> notes;
};

// Reads the [tap] section of the text into `out`; nothing outside it is looked at.
void ParseTapSettings(const std::string& text, TapSettings& out);
// Reads the file at `path` and takes relative paths from its folder; false, with `why`,
// when the file cannot be read.
bool LoadTapSettings(const std::string& path, TapSettings& out, std::string* why = nullptr);

}  // namespace vendor

#endif  // ZIDIDIRERA_VENDOR_SETTINGS_H_
