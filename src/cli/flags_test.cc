// Tests for the option parser: value forms, errors with the usage listing, the help request.
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <chrono>

namespace cli {
namespace {

using namespace std::chrono_literals;

// Runs the parser over a fixed set of two options and compares all that can be seen from outside:
// the result, both targets, the printed output and the remaining arguments. The helper builds a
// new FlagSet for each row, so no row depends on another.
struct Parsed {
  base::Result<void> result;
  std::string text;
  base::Duration wait;
  std::string output;
  std::vector<std::string> rest;
};

// Neither variable starts with the default's value, so "def" and 5min in a result come from
// registering the options.
Parsed parse(std::vector<std::string> args) {
  base::StringWriter out;
  FlagSet f("tool", out);
  std::string text;
  base::Duration wait{};
  f.String("text", &text, "def", "Some text");
  f.Duration("wait", &wait, 5min, "How long");
  base::Result<void> r = f.Parse(args);
  return {r, text, wait, out.text, f.Args()};
}

// The whole listing, in order of name. The error tests expect it after their own line, the help
// test by itself.
constexpr char kUsage[] =
    "Usage of tool:\n"
    "  -text string\n"
    "    \tSome text (default \"def\")\n"
    "  -wait duration\n"
    "    \tHow long (default 5m0s)\n";

TEST(FlagSetTest, AcceptsEveryValueForm) {
  // Among the rows, "-text=" stores an empty value and leaves "x" as an argument, and "word" stops
  // the parsing, so the "-text" after it stays unread. A bare "0" is a valid duration.
  struct Case {
    std::vector<std::string> args;
    std::string text;
    base::Duration wait;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "def", 5min, {}},
      {{"-text", "a"}, "a", 5min, {}},
      {{"--text=a=b", "-wait=90s"}, "a=b", 90s, {}},
      {{"-text", "-wait"}, "-wait", 5min, {}},  // the next argument is the value, dashes or not
      {{"-text=", "x"}, "", 5min, {"x"}},
      {{"-text", "a", "-text", "b"}, "b", 5min, {}},
      {{"word", "-text", "a"}, "def", 5min, {"word", "-text", "a"}},
      {{"-", "-text", "a"}, "def", 5min, {"-", "-text", "a"}},
      {{"--", "-text", "a"}, "def", 5min, {"-text", "a"}},
      {{"-wait", "0"}, "def", 0s, {}},
      {{"-wait", "-5s"}, "def", -5s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.result.has_value()) << p.result.error().Message();
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.wait, c.wait);
    EXPECT_EQ(p.rest, c.rest);
    // A successful parse prints nothing.
    EXPECT_EQ(p.output, "");
  }
}

TEST(FlagSetTest, ErrorsPrintTheirLineAndTheUsage) {
  // "90" fails for want of a unit. In the last row the quote and the byte 0xff are escaped in the
  // message, so raw input does not reach the output.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"--login"}, "flag provided but not defined: -login"},
      {{"---text"}, "bad flag syntax: ---text"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-text"}, "flag needs an argument: -text"},
      {{"-wait", "90"}, "invalid value \"90\" for flag -wait: parse error"},
      {{"-wait=\"x\xff"}, "invalid value \"\\\"x\\xff\" for flag -wait: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = parse(c.args);
    ASSERT_FALSE(p.result.has_value());
    // Callers tell a help request from a mistake by ErrHelp, so no other error may match it.
    EXPECT_FALSE(base::Is(p.result.error(), ErrHelp()));
    EXPECT_EQ(p.output, c.line + "\n" + kUsage);
  }
}

TEST(FlagSetTest, HelpPrintsUsage) {
  for (const char* h : {"-h", "-help", "--h", "--help"}) {
    SCOPED_TRACE(h);
    Parsed p = parse({h});
    ASSERT_FALSE(p.result.has_value());
    EXPECT_TRUE(base::Is(p.result.error(), ErrHelp()));
    EXPECT_EQ(p.output, kUsage);
  }
}

}  // namespace
}  // namespace cli
