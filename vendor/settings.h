// The vendor account, password and endpoints, read from zididirera.ini in the folder
// of the plug-in library at every login:
//
//   [vendor]
//   account   = ...
//   password  = ...
//   endpoint1 = quotes.example.net   ; host name
//   endpoint2 = 192.0.2.10           ; dotted IPv4
//   endpoint3 = 192.0.2.11           ; dotted IPv4
//
// Lines end in LF or CRLF, and a UTF-8 byte-order mark may open the file; blanks
// around names and values are ignored; ";" or "#" starts a comment. A value in double quotes is
// taken as it stands, comment characters included. Keys of other sections, and unknown keys, are
// ignored.
//
// The password is never printed, logged or echoed; VendorSettings wipes its copy, and
// the file's text, when it goes.
#ifndef ZIDIDIRERA_VENDOR_SETTINGS_H_
#define ZIDIDIRERA_VENDOR_SETTINGS_H_

#include <string>

namespace vendor {

inline constexpr const char* kSettingsFileName = "zididirera.ini";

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

// Parses the text of a settings file into `out`; `out` is complete only on kOk.
SettingsResult ParseVendorSettings(const std::string& text, VendorSettings& out);
// Reads and parses the file at `path`.
SettingsResult LoadVendorSettings(const std::string& path, VendorSettings& out);

// zididirera.ini in the folder of the module that holds the plug-in; empty when that
// folder cannot be found.
std::string SettingsPath();
// Tests point the plug-in at a file of their own; empty restores the default.
void SetSettingsPathForTesting(const std::string& path);

// Four decimal numbers 0 to 255, separated by ".", without leading zeros or blanks.
bool IsDottedIPv4(const std::string& text);
// Labels of letters, digits and "-", separated by "."; at most 253 characters.
bool IsHostName(const std::string& text);

}  // namespace vendor

#endif  // ZIDIDIRERA_VENDOR_SETTINGS_H_
