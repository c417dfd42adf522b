// Reading zididirera.ini.
#include "vendor/settings.h"

#include <gtest/gtest.h>

namespace {

using vendor::SettingsResult;

// Blanks before the equals sign and both comment marks have to be stripped from the values. The
// final newline matters too, because other tests append lines to this text.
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
  EXPECT_EQ(s.endpoints[0], "quotes.example.net");
  EXPECT_EQ(s.endpoints[1], "192.0.2.10");
  EXPECT_EQ(s.endpoints[2], "192.0.2.11");
}

// If the mark were kept, the first line would not read as [vendor] and the keys after it would
// belong to no section.
TEST(SettingsTest, AcceptsAByteOrderMark) {
  vendor::VendorSettings s;
  EXPECT_EQ(vendor::ParseVendorSettings(std::string("\xEF\xBB\xBF") + kValid, s),
            SettingsResult::kOk);
  EXPECT_EQ(s.account, "acct");
}

// Covers what a hand-edited file may hold: a same-named key in another section, blanks inside the
// section brackets, tabs, an unknown key and a last line without a newline. Quotes keep the
// semicolon, the hash and the trailing blank, while unquoted values are trimmed.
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
  // Copies the valid text without the lines that begin with the key. The search for a line end
  // cannot fail, because the text ends in a newline.
  auto without = [&](const std::string& key) {
    std::string text;
    std::size_t begin = 0;
    while (begin < valid.size()) {
      std::size_t end = valid.find('\n', begin) + 1;
      std::string line = valid.substr(begin, end - begin);
      if (line.compare(0, key.size(), key) != 0) text += line;
      begin = end;
    }
    return text;
  };
  // Appended lines repeat a key already set, and the later one counts: an empty second password
  // makes the key missing again. The first endpoint may be a host name, but the second and third
  // must be dotted IPv4.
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
      {valid + "= value\n", SettingsResult::kMalformed},
      {valid + "password = \"open\n", SettingsResult::kMalformed},
      {valid + std::string("password = se\0cret\n", 19), SettingsResult::kMalformed},
      {valid + "endpoint2 = quotes.example.net\n", SettingsResult::kBadEndpoint},
      {valid + "endpoint3 = 192.0.2\n", SettingsResult::kBadEndpoint},
      {valid + "endpoint1 = bad host\n", SettingsResult::kBadEndpoint},
      {valid + "endpoint1 = -x.example\n", SettingsResult::kBadEndpoint},
      {"account = a\npassword = b\n", SettingsResult::kMissingKey},  // outside [vendor]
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

// An unreadable path has its own result, so it can be told from an empty file, which reports a
// missing key.
TEST(SettingsTest, MissingFileIsReported) {
  vendor::VendorSettings s;
  EXPECT_EQ(vendor::LoadVendorSettings(::testing::TempDir() + "no-such-dir/zididirera.ini", s),
            SettingsResult::kNoFile);
}

}  // namespace
