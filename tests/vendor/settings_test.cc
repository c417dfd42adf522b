// Reading zididirera.ini.
#include "vendor/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using vendor::SettingsResult;

const char kValid[] =
    "[vendor]\n"
    "account   = acct\n"
    "password  = s3cret\n"
    "endpoint1 = quotes.example.net   ; host name\n"
    "endpoint2 = 192.0.2.10           ; dotted IPv4\n"
    "endpoint3 = 192.0.2.11           # dotted IPv4\n";

TEST(SettingsTest, ReadsTheDocumentedFile) {
  vendor::VendorSettings s;
  ASSERT_EQ(vendor::ParseVendorSettings(kValid, s), SettingsResult::kOk);
  EXPECT_EQ(s.account, "acct");
  EXPECT_EQ(s.password, "s3cret");
  // Neither the remark after the semicolon nor the blanks before it belong to the value.
  EXPECT_EQ(s.endpoints[0], "quotes.example.net");
  EXPECT_EQ(s.endpoints[1], "192.0.2.10");
  EXPECT_EQ(s.endpoints[2], "192.0.2.11");
}

// The three bytes of the UTF-8 mark stand before "[vendor]". Taken as part of the line, they would
// hide the section, and its keys would count as missing.
TEST(SettingsTest, AcceptsAByteOrderMark) {
  vendor::VendorSettings s;
  EXPECT_EQ(vendor::ParseVendorSettings(std::string("\xEF\xBB\xBF") + kValid, s),
            SettingsResult::kOk);
  EXPECT_EQ(s.account, "acct");
}

// The account under [other] must not be taken, and the unknown key colour must not stop the login.
// Quotes keep the semicolon, the hash and the trailing blank of "a;b#c ", while the remark after
// the closing quote is dropped. The last line has no line end and still counts.
TEST(SettingsTest, AcceptsCrlfBlanksCommentsQuotesAndOtherSections) {
  const char text[] =
      "; written on Windows\r\n"
      "[other]\r\n"
      "account = not-this-one\r\n"
      "\r\n"
      "  [ vendor ]  \r\n"
      "\taccount\t=\tacct\t\r\n"
      "password = \"a;b#c \"  ; quoted: taken as it stands\r\n"
      "colour = blue\r\n"
      "endpoint1=q1\r\n"
      "endpoint2=10.0.0.1\r\n"
      "endpoint3=255.255.255.255";
  vendor::VendorSettings s;
  ASSERT_EQ(vendor::ParseVendorSettings(text, s), SettingsResult::kOk);
  EXPECT_EQ(s.account, "acct");
  EXPECT_EQ(s.password, "a;b#c ");
  EXPECT_EQ(s.endpoints[0], "q1");
  EXPECT_EQ(s.endpoints[2], "255.255.255.255");
}

TEST(SettingsTest, RefusesIncompleteOrMalformedFiles) {
  const std::string valid = kValid;
  // Gives the valid text without the lines that begin with key. It compares a prefix, so
  // "endpoint" would drop all three endpoints and "endpoint3" drops one.
  auto without = [&](const std::string& key) {
    std::string text;
    std::size_t begin = 0;
    while (begin < valid.size()) {
      // Needs a newline at the end of each line: without one, find gives npos, npos + 1 wraps to
      // 0, and the loop would start over without end.
      std::size_t end = valid.find('\n', begin) + 1;
      std::string line = valid.substr(begin, end - begin);
      if (line.compare(0, key.size(), key) != 0) text += line;
      begin = end;
    }
    return text;
  };
  // The last setting of a key counts even when it is empty: "password =" after a good password
  // makes the key missing. A section header without its bracket is refused ahead of [vendor] as
  // well as inside it, whereas loose words are refused inside [vendor] only. The row with a NUL
  // gives its length, 19, because a string made from the bare literal would end at the NUL, after
  // "se".
  const struct {
    std::string text;
    SettingsResult expected;
  } cases[] = {
      {"", SettingsResult::kMissingKey},
      {without("account"), SettingsResult::kMissingKey},
      {without("password"), SettingsResult::kMissingKey},
      {without("endpoint3"), SettingsResult::kMissingKey},
      {valid + "password =\n", SettingsResult::kMissingKey},
      {valid + "just words\n", SettingsResult::kMalformed},
      {valid + "[vendor\n", SettingsResult::kMalformed},
      {"[diagnostics\n" + valid, SettingsResult::kMalformed},
      {valid + "= value\n", SettingsResult::kMalformed},
      {valid + "password = \"open\n", SettingsResult::kMalformed},
      {valid + std::string("password = se\0cret\n", 19), SettingsResult::kMalformed},
      {valid + "endpoint2 = quotes.example.net\n", SettingsResult::kBadEndpoint},
      {valid + "endpoint3 = 192.0.2\n", SettingsResult::kBadEndpoint},
      {valid + "endpoint1 = bad host\n", SettingsResult::kBadEndpoint},
      {valid + "endpoint1 = -x.example\n", SettingsResult::kBadEndpoint},
      {"account = a\npassword = b\n", SettingsResult::kMissingKey},  // outside [vendor]
      // Lines the login does not read never stop it.
      {valid + "[diagnostics]\nlevel debug\n", SettingsResult::kOk},
      {valid + "[delivery]\ninterval_ms\n[tap]\n= x\n", SettingsResult::kOk},
      {"just words\n" + valid + "[other]\npassword = \"open\n", SettingsResult::kOk},
      {valid + "acount = x\naccount = acct\n", SettingsResult::kOk},
  };
  for (const auto& c : cases) {
    vendor::VendorSettings s;
    EXPECT_EQ(vendor::ParseVendorSettings(c.text, s), c.expected) << c.text;
  }
}

TEST(SettingsTest, DottedIPv4AndHostNameRules) {
  const struct {
    const char* text;
    bool ipv4, host;
  } cases[] = {
      {"192.0.2.10", true, true},
      {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},
      {"256.1.1.1", false, true},
      {"1.2.3", false, true},
      {"1.2.3.4.5", false, true},
      {"01.2.3.4", false, true},
      {"1.2.3.4 ", false, false},
      {"1..3.4", false, false},
      {"", false, false},
      {"a.b", false, true},
      {"quotes-1.example.net", false, true},
      {"a_b", false, false},
      {"a.", false, false},
      {"x-.y", false, false},
      {"1.2.3.-4", false, false},
      {"1234.1.1.1", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vendor::IsDottedIPv4(c.text), c.ipv4) << c.text;
    EXPECT_EQ(vendor::IsHostName(c.text), c.host) << c.text;
  }
}

TEST(SettingsTest, MissingFileIsReported) {
  vendor::VendorSettings s;
  const std::string path = ::testing::TempDir() + "no-such-dir/zididirera.ini";
  // The reason is optional; the result must be the same with and without a place for it.
  EXPECT_EQ(vendor::LoadVendorSettings(path, s), SettingsResult::kNoFile);
  std::string why;
  EXPECT_EQ(vendor::LoadVendorSettings(path, s, &why), SettingsResult::kNoFile);
  EXPECT_EQ(why, "settings: no file " + path);
  // An empty path has a reason of its own, since there is no file name to tell, and it replaces
  // the text left in why by the call before.
  EXPECT_EQ(vendor::LoadVendorSettings("", s, &why), SettingsResult::kNoFile);
  EXPECT_EQ(why, "settings: no file: the plug-in's folder is unknown");
}

// The secret of the refusal cases: no reason may hold any of it.
constexpr const char* kSecret = "Pw-7f3!secret";

TEST(SettingsTest, RefusalsNameTheLineAndTheKeyNeverAValue) {
  const std::string valid = kValid;  // six lines; a line added to it is line 7
  const std::string secret = kSecret;
  const struct {
    std::string text;
    SettingsResult expected;
    const char* why;
  } cases[] = {
      {"", SettingsResult::kMissingKey, "settings: no [vendor] section"},
      {"account = a\npassword = " + secret + "\n", SettingsResult::kMissingKey,
       "settings: no [vendor] section"},
      {"[vendor]\npassword = " + secret + "\n", SettingsResult::kMissingKey,
       "settings: missing key account"},
      {"[vendor]\naccount = a\n", SettingsResult::kMissingKey, "settings: missing key password"},
      {"[vendor]\naccount = a\npassword = " + secret + "\nendpoint1 = q\nendpoint2 = 1.2.3.4\n",
       SettingsResult::kMissingKey, "settings: missing key endpoint3"},
      {valid + "password =\n", SettingsResult::kMissingKey, "settings: line 7: password is empty"},
      {valid + "just words\n", SettingsResult::kMalformed,
       "settings: line 7: neither blank, a comment, a [section] nor name = value"},
      {valid + secret + "\n", SettingsResult::kMalformed,
       "settings: line 7: neither blank, a comment, a [section] nor name = value"},
      {valid + "[vendor\n", SettingsResult::kMalformed,
       "settings: line 7: a [section] has no closing ]"},
      {valid + "= value\n", SettingsResult::kMalformed,
       "settings: line 7: neither blank, a comment, a [section] nor name = value"},
      {valid + "password = \"" + secret + "\n", SettingsResult::kMalformed,
       "settings: line 7: the quoted value of password has no closing quote"},
      {valid + "password = \"" + secret + "\" x\n", SettingsResult::kMalformed,
       "settings: line 7: text follows the quoted value of password"},
      {valid + secret + " = \"x\n", SettingsResult::kMalformed,
       "settings: line 7: a quoted value has no closing quote"},
      {valid + "password = " + secret + std::string("\0x\n", 3), SettingsResult::kMalformed,
       "settings: line 7: holds a NUL byte"},
      {valid + "endpoint2 = quotes.example.net\n", SettingsResult::kBadEndpoint,
       "settings: line 7: endpoint2 is not dotted IPv4"},
      {valid + "endpoint3 = 192.0.2\n", SettingsResult::kBadEndpoint,
       "settings: line 7: endpoint3 is not dotted IPv4"},
      {valid + "endpoint1 = bad host\n", SettingsResult::kBadEndpoint,
       "settings: line 7: endpoint1 is not a host name"},
      {"\xEF\xBB\xBF" + valid + "\r\n[x]\r\nendpoint2 = 1.2.3.4\r\n[vendor]\r\nendpoint2 = x\r\n",
       SettingsResult::kBadEndpoint, "settings: line 11: endpoint2 is not dotted IPv4"},
  };
  for (const auto& c : cases) {
    // Each text is read twice, without and with a reason asked for, as asking must not change the
    // result.
    vendor::VendorSettings plain, told;
    std::string why;
    EXPECT_EQ(vendor::ParseVendorSettings(c.text, plain), c.expected) << c.text;
    EXPECT_EQ(vendor::ParseVendorSettings(c.text, told, &why), c.expected) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
    // A piece from the middle of the secret is looked for, so that a reason quoting only part of
    // the value is caught too.
    EXPECT_EQ(why.find("7f3"), std::string::npos) << why;
  }
  vendor::VendorSettings s;
  // Success leaves the string as it was, so a caller has to go by the result and not by whether
  // the reason is empty.
  std::string why = "unchanged";
  EXPECT_EQ(vendor::ParseVendorSettings(valid, s, &why), SettingsResult::kOk);
  EXPECT_EQ(why, "unchanged") << "nothing to tell";
}

TEST(SettingsTest, TooLargeFileIsNamed) {
  const std::string path = ::testing::TempDir() + "zdr-settings-too-large.ini";
  // The padding is one long comment after valid settings, so only the size, over 70000 bytes, can
  // be the cause of the refusal. The unnamed stream closes at the end of this statement, and the
  // file is complete before it is read.
  std::ofstream(path, std::ios::binary) << kValid << std::string(70000, ';') << "\n";
  vendor::VendorSettings s;
  std::string why;
  // The same result as for a missing file; only the reason tells the two apart.
  EXPECT_EQ(vendor::LoadVendorSettings(path, s, &why), SettingsResult::kNoFile);
  EXPECT_EQ(why, "settings: " + path + " is larger than 65536 bytes");
  std::filesystem::remove(path);
}

TEST(SettingsTest, DiagnosticsSectionIsReadWhateverTheRestHolds) {
  using diagnostics::Level;
  const struct {
    std::string text;
    std::string log;
    Level level;
    std::vector<std::string> notes;
  } cases[] = {
      {kValid, "", Level::kInfo, {}},
      {"[diagnostics]\nlog = z.log\nlevel = debug\n", "z.log", Level::kDebug, {}},
      {"[diagnostics]\r\n  log = \"logs/a;b.log\" ; quoted\r\n level = ERROR\r\n",
       "logs/a;b.log",
       Level::kError,
       {}},
      {"[vendor]\njust words\n[diagnostics]\nlog = z.log\n", "z.log", Level::kInfo, {}},
      {"[vendor]\nlog = not-this.log\n",
       "",
       Level::kInfo,
       {"settings: line 2: [vendor] takes only account, password, endpoint1, endpoint2 and "
        "endpoint3; the line is ignored"}},
      {"[diagnostics]\nlog = z.log\nlevel = loud\n",
       "z.log",
       Level::kInfo,
       {"settings: line 3: level is not error, info or debug; info is used"}},
      {"[diagnostics]\nlog = z.log\npassword = " + std::string(kSecret) + "\n",
       "z.log",
       Level::kInfo,
       {"settings: line 3: [diagnostics] takes only log and level; the line is ignored"}},
      {"[diagnostics]\nlog = \"open\nlevel = debug\n",
       "",
       Level::kDebug,
       {"settings: line 2: the quoted value of log has no closing quote; the line is ignored"}},
      {"[diagnostics]\nlog = a.log\n[other]\nlog = b.log\n[diagnostics]\nlog =\n",
       "",
       Level::kInfo,
       {"settings: line 3: an unknown [section] (they are vendor, diagnostics, delivery and tap); "
        "its lines are ignored",
        "settings: line 6: log is set again (first on line 2); the last one is used"}},
      {"[diagnostics]\nlevel debug\nlog = z.log\n",
       "z.log",
       Level::kInfo,
       {"settings: line 2: neither blank, a comment, a [section] nor name = value; the line is "
        "ignored"}},
  };
  for (const auto& c : cases) {
    // A new object for each row, so that a default expected there cannot be a value left by the
    // row before.
    vendor::DiagnosticsSettings d;
    vendor::ParseDiagnosticsSettings(c.text, d);
    EXPECT_EQ(d.logPath, c.log) << c.text;
    EXPECT_EQ(d.level, c.level) << c.text;
    EXPECT_EQ(d.notes, c.notes) << c.text;
  }
  vendor::VendorSettings s;
  EXPECT_EQ(vendor::ParseVendorSettings(std::string(kValid) + "[diagnostics]\nlog = z.log\n", s),
            SettingsResult::kOk)
      << "the vendor's settings do not mind the section";
}

// What no reader takes is a note with its line, from the [diagnostics] reader, the
// [delivery] section's from its own; the [vendor] lines that stop the login are told by
// the refusal alone, and no note repeats a value.
TEST(SettingsTest, WhatNoReaderTakesIsANoteWithItsLine) {
  const std::string secret = kSecret;
  const struct {
    std::string text;
    std::vector<std::string> notes;
  } cases[] = {
      {"[vendor]\nacount = " + secret + "\n" + secret + " = x\n",
       {"settings: line 2: [vendor] takes only account, password, endpoint1, endpoint2 and "
        "endpoint3; the line is ignored",
        "settings: line 3: [vendor] takes only account, password, endpoint1, endpoint2 and "
        "endpoint3; the line is ignored"}},
      {"[vendor]\npassword = " + secret + "\n[tap]\nreal = yes\n[vendor]\npassword = " + secret +
           "\n",
       {"settings: line 6: password is set again (first on line 2); the last one is used"}},
      {"[vendor]\n" + secret + "\n", {}},  // the refusal tells it
      {"password = " + secret + "\n[Vendor]\n",
       {"settings: line 1: a setting outside any [section]; the line is ignored",
        "settings: line 2: an unknown [section] (they are vendor, diagnostics, delivery and tap); "
        "its lines are ignored"}},
      {"[tap]\nmax_mb = 5\nsize = 1\n" + secret + "\n[tap\nreal = no\n",
       {"settings: line 3: [tap] takes only real, record and max_mb; the line is ignored",
        "settings: line 4: neither blank, a comment, a [section] nor name = value; the line is "
        "ignored",
        "settings: line 5: a [section] has no closing ]; the lines up to the next [section] are "
        "ignored"}},
      {"[delivery]\ninterval = 5\n" + secret + "\n", {}},  // the [delivery] reader's
  };
  for (const auto& c : cases) {
    vendor::DiagnosticsSettings d;
    vendor::ParseDiagnosticsSettings(c.text, d);
    EXPECT_EQ(d.notes, c.notes) << c.text;
    for (const std::string& note : d.notes) EXPECT_EQ(note.find("7f3"), std::string::npos);
  }
}

TEST(SettingsTest, DeliverySectionKeepsEachDefaultAValueCannotTake) {
  // The rows stand on both sides of the limits: 20 and 300 are taken for interval_ms and 19 is
  // not; 100 and 3600000 are taken for quiet_after_ms and 99 is not. Only yes and no in small
  // letters count, so "true" and "YES" leave the default. The number of twenty digits is too large
  // for 64 bits and has to be refused, not wrapped into the range. In the last row 60 replaces 50,
  // while the 20 under [vendor] is passed over, and the loose line under [diagnostics] is left to
  // that section's reader.
  const struct {
    std::string text;
    uint32_t intervalMs;
    bool changesOnly, feedState;
    uint32_t quietAfterMs;
    std::vector<std::string> notes;
  } cases[] = {
      {kValid, 300, false, false, 5000, {}},
      {"[delivery]\ninterval_ms = 20\nchanges_only = yes\nfeed_state = yes\n"
       "quiet_after_ms = 3600000\n",
       20,
       true,
       true,
       3600000,
       {}},
      {"[delivery]\r\n interval_ms=300 ; the most\r\nquiet_after_ms = \"100\"\r\n",
       300,
       false,
       false,
       100,
       {}},
      {"[delivery]\ninterval_ms = 19\nchanges_only = true\nfeed_state = YES\n"
       "quiet_after_ms = 99\n",
       300,
       false,
       false,
       5000,
       {"settings: line 2: interval_ms is not a whole number from 20 to 300; 300 is used",
        "settings: line 3: changes_only is not yes or no; no is used",
        "settings: line 4: feed_state is not yes or no; no is used",
        "settings: line 5: quiet_after_ms is not a whole number from 100 to 3600000; 5000 is "
        "used"}},
      {"[delivery]\ninterval_ms = -50\nquiet_after_ms = 99999999999999999999\n"
       "interval_ms =\n",
       300,
       false,
       false,
       5000,
       {"settings: line 2: interval_ms is not a whole number from 20 to 300; 300 is used",
        "settings: line 3: quiet_after_ms is not a whole number from 100 to 3600000; 5000 is used",
        "settings: line 4: interval_ms is set again (first on line 2); the last one is used",
        "settings: line 4: interval_ms is not a whole number from 20 to 300; 300 is used"}},
      {"[delivery]\ninterval_ms = 50\ninterval\nfeed = yes\ninterval_ms = 60\n[vendor]\n"
       "interval_ms = 20\n[diagnostics]\nlevel debug\n",
       60,
       false,
       false,
       5000,
       {"settings: line 3: neither blank, a comment, a [section] nor name = value; the line is "
        "ignored",
        "settings: line 4: [delivery] takes only interval_ms, changes_only, feed_state and "
        "quiet_after_ms; the line is ignored",
        "settings: line 5: interval_ms is set again (first on line 2); the last one is used"}},
  };
  for (const auto& c : cases) {
    vendor::DeliverySettings d;
    vendor::ParseDeliverySettings(c.text, d);
    EXPECT_EQ(d.intervalMs, c.intervalMs) << c.text;
    EXPECT_EQ(d.changesOnly, c.changesOnly) << c.text;
    EXPECT_EQ(d.feedState, c.feedState) << c.text;
    EXPECT_EQ(d.quietAfterMs, c.quietAfterMs) << c.text;
    // Notes are compared in order: by line, and for one line the repeat comes before the refused
    // value, as with the third setting of interval_ms.
    EXPECT_EQ(d.notes, c.notes) << c.text;
    vendor::VendorSettings s;
    EXPECT_EQ(vendor::ParseVendorSettings(std::string(kValid) + c.text, s), SettingsResult::kOk)
        << "the login does not mind the section: " << c.text;
  }
  vendor::DeliverySettings none;
  // A missing file is no error for this reader: the defaults stand and nothing is noted.
  vendor::LoadDeliverySettings(::testing::TempDir() + "no-such-dir/zididirera.ini", none);
  EXPECT_EQ(none.intervalMs, 300u);
  EXPECT_TRUE(none.notes.empty());
}

TEST(SettingsTest, TheEnvironmentNamesTheFileWhenSet) {
  // Read before the variable is touched, as the answer expected once it is empty or unset. The
  // test therefore needs a start without the variable and without a path set by another test.
  const std::string beside = vendor::SettingsPath();
  const std::string named = ::testing::TempDir() + "elsewhere/zididirera.ini";
  const struct {
    const char* value;  // nullptr: unset
    std::string expected;
  } cases[] = {{named.c_str(), named}, {"", beside}, {nullptr, beside}};
  for (const auto& c : cases) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so the rows for empty and unset come to the
    // same there.
    _putenv_s(vendor::kSettingsVariable, c.value == nullptr ? "" : c.value);
#else
    if (c.value == nullptr) {
      unsetenv(vendor::kSettingsVariable);
    } else {
      // The 1 lets the new value replace the old one; without it the row with the empty value
      // would still find the path of the first row.
      setenv(vendor::kSettingsVariable, c.value, 1);
    }
#endif
    EXPECT_EQ(vendor::SettingsPath(), c.expected) << (c.value == nullptr ? "unset" : c.value);
  }
  vendor::SetSettingsPathForTesting("test.ini");
  EXPECT_EQ(vendor::SettingsPath(), "test.ini") << "a test's own file wins";
  // Otherwise "test.ini" would stay in force for tests that run later in the same process.
  vendor::SetSettingsPathForTesting("");
}

TEST(SettingsTest, RelativeLogPathIsTakenFromTheSettingsFolder) {
  const std::string folder = ::testing::TempDir() + "zdr-settings-diagnostics/";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "zididirera.ini";
  // The last three are absolute and must come back unchanged on each platform. std::filesystem
  // judges by the platform it runs on, where "C:\\logs\\z.log" is a relative path on Linux, so its
  // answer alone would not do. The backslashes also show that a value has no escapes.
  const struct {
    const char* log;
    std::string expected;
  } cases[] = {
      {"zididirera.log", folder + "zididirera.log"},
      {"logs/z.log", folder + "logs/z.log"},
      {"/var/log/z.log", "/var/log/z.log"},
      {"C:\\logs\\z.log", "C:\\logs\\z.log"},
      {"\\\\server\\logs\\z.log", "\\\\server\\logs\\z.log"},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same file, and the unnamed stream is closed at the end of the
    // statement, before the file is loaded.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "[diagnostics]\nlog = " << c.log << "\n";
    vendor::DiagnosticsSettings d;
    vendor::LoadDiagnosticsSettings(path, d);
    EXPECT_EQ(d.logPath, c.expected) << c.log;
  }
  vendor::DiagnosticsSettings none;
  vendor::LoadDiagnosticsSettings(folder + "missing.ini", none);
  // An empty log path must stay empty: joined to the folder it would name the folder itself and no
  // longer mean that there is no log.
  EXPECT_EQ(none.logPath, "") << "no file, no log";
  std::filesystem::remove_all(folder);
}

}  // namespace
