/*
 * Pins how the host's command line becomes options and which lines are refused. Both tables run
 * each row through Parse on a HostOptions built for that row, so what one row sets cannot reach
 * the next, and fields a row leaves out are checked at their defaults. Accepted rows are compared
 * field by field; refused rows must return false and leave an error that names the cause.
 */
#include "host/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::HostOptions;

// The program name fills argv[0], as in a real main, so that the first element of `args` is the
// first option and argc is one more than `args` holds.
bool Parse(const std::vector<const char*>& args, HostOptions& out, std::string& error) {
  std::vector<const char*> argv = {"quote-host"};
  argv.insert(argv.end(), args.begin(), args.end());
  return host::ParseHostArgs(static_cast<int>(argv.size()), argv.data(), out, error);
}

TEST(HostArgs, DefaultsAskForTwoListedCodesUntilInterrupted) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({}, options, error)) << error;
  EXPECT_EQ(options.codes, "600000:17,000001:33");
  EXPECT_EQ(options.client, "quote-host");
  EXPECT_TRUE(options.pluginPath.empty());
  // A negative time means that no limit was given; zero is a limit of its own, as the
  // `--seconds=0` row below shows.
  EXPECT_LT(options.seconds, 0);
  EXPECT_FALSE(options.json);
  EXPECT_FALSE(options.help);
}

TEST(HostArgs, AcceptedForms) {
  struct Case {
    std::vector<const char*> args;
    std::string codes;
    std::string client;
    std::string plugin;
    double seconds;
    bool json;
  } cases[] = {
      {{"--codes", " 600000:17 , ,000001:33 "}, "600000:17,000001:33", "quote-host", "", -1, false},
      {{"--codes=600000", "--client=desk"}, "600000", "desk", "", -1, false},
      {{"--codes", "600000:17 000001:33"}, "600000:17,000001:33", "quote-host", "", -1, false},
      {{"--seconds", "2.5", "--json"}, "600000:17,000001:33", "quote-host", "", 2.5, true},
      {{"--seconds=0", "--plugin", "/x/libz.so"},
       "600000:17,000001:33",
       "quote-host",
       "/x/libz.so",
       0,
       false},
      {{"--client", "a", "--client", "b"}, "600000:17,000001:33", "b", "", -1, false},
  };
  // The failure messages print args[0], so a row needs at least one argument.
  for (const Case& c : cases) {
    HostOptions options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, options, error)) << c.args[0] << ": " << error;
    EXPECT_EQ(options.codes, c.codes) << c.args[0];
    EXPECT_EQ(options.client, c.client) << c.args[0];
    EXPECT_EQ(options.pluginPath, c.plugin) << c.args[0];
    EXPECT_DOUBLE_EQ(options.seconds, c.seconds) << c.args[0];
    EXPECT_EQ(options.json, c.json) << c.args[0];
  }
}

TEST(HostArgs, HelpIsAnOptionAmongOthers) {
  for (const char* flag : {"--help", "-h"}) {
    HostOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--json", flag}, options, error)) << flag;
    EXPECT_TRUE(options.help) << flag;
  }
  EXPECT_NE(host::UsageText().find("--seconds"), std::string::npos);
}

TEST(HostArgs, RefusedWithAReason) {
  struct Case {
    std::vector<const char*> args;
    // Only a part of the error: the rest of the wording may change as long as the option or the
    // stray argument is named.
    std::string mentions;
  } cases[] = {
      {{"--seconds"}, "--seconds needs a value"},
      {{"--seconds", "soon"}, "--seconds"},
      {{"--seconds", "-1"}, "--seconds"},
      {{"--seconds", "1e400"}, "--seconds"},
      {{"--seconds", "3s"}, "--seconds"},
      {{"--seconds="}, "--seconds"},
      {{"--codes", " , "}, "--codes"},
      {{"--client", ""}, "--client"},
      {{"--plugin="}, "--plugin"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--json=1"}, "unknown option --json"},
      {{"600000:17"}, "unexpected argument 600000:17"},
  };
  for (const Case& c : cases) {
    HostOptions options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, options, error)) << c.args[0];
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.args[0] << ": " << error;
  }
}

}  // namespace
