// CJsonObject: what Parse accepts, what it keeps, and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "norvale/norvale_base.h"

namespace {

using namespace std::string_literals;

TEST(JsonParse, AcceptsJsonAndKeepsItCompact) {
  const struct {
    std::string text;
    const char* kept;
  } cases[] = {
      {" { \"a\" : [ 1 , 2.5e-3 , true , false , null ] } \r\n",
       R"({"a":[1,2.5e-3,true,false,null]})"},
      {"\"x y\\t\\\" \\u00e9\\uD834\\uDD1E\\/\"", "\"x y\\t\\\" \\u00e9\\uD834\\uDD1E\\/\""},
      {"\"\xc3\xa9\xe2\x82\xac\"", "\"\xc3\xa9\xe2\x82\xac\""},
      {"0", "0"},
      {"-0", "-0"},
      {"-12.5E+2", "-12.5E+2"},
      {"1e5", "1e5"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ [ ] , { } ]", "[[],{}]"},
      {"{\"a\":{\"b\":{\"c\":\"{ [ \\\" ] }\"}}}", "{\"a\":{\"b\":{\"c\":\"{ [ \\\" ] }\"}}}"},
      {"\t\"\"\n", "\"\""},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    CJsonObject j;
    ASSERT_TRUE(j.Parse(c.text)) << c.text;
    EXPECT_EQ(j.ToString(), c.kept) << c.text;
    // Matters most for the text null: it prints the same as an object that never parsed anything,
    // yet must not count as empty.
    EXPECT_FALSE(j.IsEmpty());
  }
}

// The cases are std::string with the s suffix where a NUL occurs, so "[1]\0"s is four bytes long.
// A parser that stopped at the NUL would see a valid [1] and wrongly accept it.
TEST(JsonParse, RefusesAnythingElseAndKeepsTheOldValue) {
  // clang-format off
  const std::string cases[] = {
      "", " ", "{", "}", "[1,]", "[,1]", "[1 2]", "[\"a\"\"b\"]",            // structure
      "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "{1:1}", "{\"a\" 1}",    // members
      "01", "1.", ".5", "-", "+1", "1e", "1e+", "0x10", "NaN", "Infinity",  // numbers
      "tru", "nul", "True", "'a'",                                          // words
      "\"abc", "\"\\x\"", "\"\\u12g4\"", "\"\\u12\"", "\"\x01\"", "\"\t\"",       // strings
      "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xe2\x82\"",              // bad UTF-8
      "1 2", "[1]x", "[1]\0"s, "\0"s,                                        // trailing bytes
  };
  // clang-format on

  for (const std::string& text : cases) {
    CJsonObject j;
    // Each case starts from a known value, so a Parse that wrote its result before reaching the
    // error would show up in ToString below.
    ASSERT_TRUE(j.Parse("[\"old\"]"));
    EXPECT_FALSE(j.Parse(text)) << text;
    EXPECT_EQ(j.ToString(), "[\"old\"]") << text;
  }
}

TEST(JsonParse, DepthIsBounded) {
  const auto nested = [](int depth, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  CJsonObject j;
  EXPECT_TRUE(j.Parse(nested(256, "[", "]")));
  EXPECT_FALSE(j.Parse(nested(257, "[", "]")));
  // Each opener {"k": is 5 characters, so offset 256 * 5 = 1280 is the gap between the last opener
  // and the first closer. Replacing zero characters there inserts the innermost value, 1, without
  // which the text would be refused for its syntax and not its depth.
  EXPECT_TRUE(j.Parse(nested(256, "{\"k\":", "}").replace(256 * 5, 0, "1")));
  EXPECT_FALSE(j.Parse(nested(257, "{\"k\":", "}").replace(257 * 5, 0, "1")));
  EXPECT_FALSE(j.Parse(std::string(1000000, '[')));  // hostile: no stack overflow
  // Balanced this time, so depth is the one reason left to refuse it.
  EXPECT_FALSE(j.Parse(std::string(1000000, '[') + std::string(1000000, ']')));
}

TEST(JsonObject, EmptyCopiesAndReplacement) {
  CJsonObject empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.ToString(), "null");
  CJsonObject a;
  ASSERT_TRUE(a.Parse("[1]"));
  CJsonObject b(a);
  // Parsing into the copy must give b a value of its own; a still reads [1] afterwards. The
  // assignment below is checked the other way round, by changing the source.
  ASSERT_TRUE(b.Parse("[2]"));
  EXPECT_EQ(a.ToString(), "[1]");
  EXPECT_EQ(b.ToString(), "[2]");
  CJsonObject c;
  c = a;
  ASSERT_TRUE(a.Parse("{}"));
  EXPECT_EQ(c.ToString(), "[1]");
  CJsonObject d(std::move(c));
  EXPECT_EQ(d.ToString(), "[1]");
  EXPECT_TRUE(c.IsEmpty());
  // An object that was moved from can be assigned again and then reads like any other.
  c = std::move(d);
  EXPECT_EQ(c.ToString(), "[1]");
}

TEST(JsonObject, ReachesTheContainerUnchanged) {
  CJsonObject j;
  ASSERT_TRUE(j.Parse(" {\"q\" : [1, \"\\u00e9\"]} "));
  CUIData d;
  d.SetData("j", j);
  EXPECT_EQ(d.ToJson(), R"({"j":{"q":[1,"\u00e9"]}})");
  EXPECT_EQ(d.GetKind("j"), NorvaleKind::kJson);
}

}  // namespace
