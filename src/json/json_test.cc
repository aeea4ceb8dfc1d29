// Tests for reading JSON: the validity test, parsing, numbers and the nesting limit.
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <string>

#include <boost/json/parse.hpp>

#include "tests/support/small_stack.h"

namespace json {
namespace {

// The cases pair each accepted form with a near miss, such as one value against two, or 1e400
// against "1.". The last one nests 5000 levels, half of kMaxDepth, and so must pass.
TEST(JsonTest, ValidAcceptsExactlyOneValue) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{}", true},         {" [1, 2] \r\n", true},
      {"42", true},         {"\"\xFF\"", true},  // bytes inside strings are not checked
      {"1e400", true},      {"-0", true},
      {"{} {}", false},     {"", false},
      {"  ", false},        {"01", false},
      {"1.", false},        {"[1,]", false},
      {"\"a\x01\"", false}, {"nul", false},
      {"{\"a\":1", false},  {std::string(5000, '[') + std::string(5000, ']'), true},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters because the nested case alone is 10000 characters long.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(Valid(c.text), c.valid);
  }
}

// Pins the limit as inclusive: 10000 levels pass and 10001 fail, for arrays and objects alike. The
// text with 100000 levels shows that going far beyond the limit is refused in the same way.
TEST(JsonTest, NestingIsLimitedToTenThousandLevels) {
  // The bound keeps a hostile text from making the reader's stack and memory
  // grow with its length; every reading operation applies it.
  auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Nests objects around a 0, so objects(2) is {"a":{"a":0}} and the depth equals the number of
  // opening braces.
  auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "0" + std::string(depth, '}');
  };
  struct Case {
    const char* shape;
    int depth;
    bool accepted;
  } cases[] = {
      {"arrays", 10000, true},  {"arrays", 10001, false},  {"arrays", 100000, false},
      {"objects", 10000, true}, {"objects", 10001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.depth));
    // The shape is turned into a std::string so that the contents are compared; two char pointers
    // would compare by address.
    std::string text = c.shape == std::string("arrays") ? arrays(c.depth) : objects(c.depth);
    // Stops before a tree too deep to free is built.
    ASSERT_EQ(Valid(text), c.accepted);
    EXPECT_EQ(Parse(text).has_value(), c.accepted);
    // The suffix would make Parse fail at any depth, so acceptance here also shows that ParseFirst
    // stops at the end of the value.
    EXPECT_EQ(ParseFirst(text + " trailing").has_value(), c.accepted);
  }
}

TEST(JsonTest, ParseRoundsNumbersCorrectly) {
  // 9007199254740993 is 2^53 + 1, which no double can hold; had it passed through one it would
  // come back as 9007199254740992. The last number has 30 digits, too many for 64 bits, and so
  // must arrive as a double.
  auto v = Parse("[0.1, 9007199254740993, 1.7976931348623157e308, 123456789012345678901234567890]");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const auto& a = v->get_array();
  EXPECT_EQ(a[0].get_double(), 0.1);
  EXPECT_EQ(a[1].get_int64(), 9007199254740993);
  EXPECT_EQ(a[2].get_double(), 1.7976931348623157e308);
  EXPECT_EQ(a[3].get_double(), 123456789012345678901234567890.0);
}

// What follows may be anything, but the value itself must be complete: {"a": fails although
// nothing in it is wrong so far. The closing Parse check shows that the same kind of trailing text
// is an error there.
TEST(JsonTest, ParseFirstIgnoresWhatFollows) {
  auto v = ParseFirst("{\"a\":1} trailing <html>");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->at("a").get_int64(), 1);
  ASSERT_TRUE(ParseFirst("12").has_value());
  EXPECT_FALSE(ParseFirst("{\"a\":").has_value());
  EXPECT_FALSE(ParseFirst("").has_value());
  EXPECT_FALSE(Parse("{} x").has_value());
}

// Valid, Check and Parse must give the same verdict on every text, because Valid goes through
// SkipValue while the other two use Walk with different handlers.
TEST(JsonTest, ValidFollowsTheGrammarAlone) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      // Any \u escape, a lone surrogate too, as text cut inside an emoji has.
      {R"("\ud83d")", true},
      {R"(["\ude00", "x\uDBFF"])", true},
      {R"("a\uD83D\uDE00b\ud83d\u0041")", true},
      {R"(["\u0000", "\u00e9", "\uFFFF", "\"\\\/\b\f\n\r\t"])", true},
      // Numbers of any size.
      {"1e2147483648", true},
      {"-1E-2147483649", true},
      {"[1e99999999999999999999, 1e400, -1e400, 1e-400]", true},
      {"123456789012345678901234567890.5e-3", true},
      {"-0.0e+0", true},
      // White space is space, tab, line feed and carriage return alone.
      {" \t\r\n{ \"a\" : [ 1 , 2 ] } \t\r\n", true},
      {"\v1", false},
      {"1\f", false},
      {"\xC2\xA0"
       "1",
       false},
      // Escapes and strings.
      {R"("\u12")", false},
      {R"("\u12G4")", false},
      {R"("\x41")", false},
      {R"("\'")", false},
      {R"("\U0041")", false},
      {"\"\\", false},
      {"\"abc", false},
      {"\"a\tb\"", false},
      {std::string("\"a\0b\"", 5), false},
      {"'a'", false},
      // Numbers.
      {"+1", false},
      {".5", false},
      {"1.e5", false},
      {"1e", false},
      {"1e+", false},
      {"-", false},
      {"--1", false},
      {"0x1F", false},
      {"-01", false},
      {"NaN", false},
      {"-Infinity", false},
      // Structure and literals.
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{\"a\":1,}", false},
      {"{1:2}", false},
      {"{\"a\"}", false},
      {"[,]", false},
      {"[1]]", false},
      {"]", false},
      {"{}}", false},
      {"tru", false},
      {"True", false},
      {"nulll", false},
      {"[true false]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Valid(c.text), c.valid);
    EXPECT_EQ(Check(c.text).has_value(), c.valid);
    EXPECT_EQ(Parse(c.text).has_value(), c.valid);
  }
}

// Random JSON texts: well-formed ones, and the same with a few bytes
// changed, most of which breaks them.
class TextGenerator {
 public:
  // The texts follow from the seed, so a failing run can be repeated as long as the order of the
  // picks stays the same.
  explicit TextGenerator(unsigned seed) : random_(seed) {}

  std::string WellFormed() {
    std::string out;
    value(out, 0);
    return out;
  }

  // Makes one to three edits, each an insertion, a deletion or an overwrite of one byte. The
  // result may still be valid JSON, for example when a digit replaces a digit, so callers must not
  // assume that it is broken.
  std::string Broken(std::string text) {
    static constexpr std::string_view kBytes =
        "{}[]:,\"\\0123456789-+.eEtrufalsn \t\r\nxu\x01\x7f\xc3\xa9\v";
    for (int edits = 1 + pick(3); edits > 0; --edits) {
      // An earlier deletion may have emptied the text; pick needs at least 1, and 0 is still a
      // valid place to insert.
      std::size_t at = text.empty() ? 0 : pick(static_cast<int>(text.size()));
      char c = kBytes[pick(static_cast<int>(kBytes.size()))];
      switch (pick(3)) {
        case 0: text.insert(at, 1, c); break;
        case 1:
          if (!text.empty()) text.erase(at, 1);
          break;
        default:
          if (!text.empty()) text[at] = c;
          break;
      }
    }
    return text;
  }

 private:
  // Returns 0 to n - 1, so `n` must be at least 1: with 0 the upper bound would turn into the
  // largest size_t.
  std::size_t pick(int n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  void space(std::string& out) {
    while (pick(4) == 0) out += " \t\r\n"[pick(4)];
  }

  void value(std::string& out, int depth) {
    space(out);
    // Up to depth 5 the choice runs from 0 to 5, and containers take two of the six. Below that, 2
    // + pick(4) yields 2 to 5, scalars alone, which ends the recursion: a text nests at most six
    // containers.
    switch (depth > 5 ? 2 + pick(4) : pick(6)) {
      case 0: container(out, depth, '[', ']'); break;
      case 1: container(out, depth, '{', '}'); break;
      case 2: string(out); break;
      case 3: number(out); break;
      default: out += std::vector<std::string>{"true", "false", "null"}[pick(3)]; break;
    }
    space(out);
  }

  // Writes up to three members. The opening character decides whether each gets a name first, and
  // names may repeat because they are drawn independently.
  void container(std::string& out, int depth, char open, char close) {
    out += open;
    for (int n = static_cast<int>(pick(4)), i = 0; i < n; ++i) {
      if (i != 0) out += ',';
      if (open == '{') {
        space(out);
        string(out);
        space(out);
        out += ':';
      }
      value(out, depth + 1);
    }
    space(out);
    out += close;
  }

  // Joins up to four pieces, each complete in itself, so any sequence of them is a valid string
  // body. Surrogates occur only as a whole pair here; a lone one can arise only through the edits
  // in Broken. The piece "\xFF" is not UTF-8, which the grammar lets pass.
  void string(std::string& out) {
    static const std::vector<std::string> kPieces = {"a",
                                                     "Zz 9",
                                                     "\\\"",
                                                     "\\\\",
                                                     "\\/",
                                                     "\\b\\f\\n\\r\\t",
                                                     "\\u00e9",
                                                     "\\u0041",
                                                     "\\uD83D\\uDE00",
                                                     "\xC3\xA9",
                                                     "\xF0\x9F\x98\x80",
                                                     "\xFF",
                                                     "<&>"};
    out += '"';
    for (int n = static_cast<int>(pick(5)); n > 0; --n)
      out += kPieces[pick(static_cast<int>(kPieces.size()))];
    out += '"';
  }

  void number(std::string& out) {
    if (pick(2) == 0) out += '-';
    // A zero stands alone and other integer parts start at 1, so no number gets a forbidden
    // leading zero such as 01.
    out += pick(4) == 0 ? std::string("0") : std::to_string(1 + pick(1000000));
    if (pick(2) == 0) {
      out += '.';
      out += std::to_string(pick(1000));
    }
    if (pick(2) == 0) {
      out += pick(2) ? 'e' : 'E';
      out += pick(2) ? '-' : '+';
      // Exponents reach 399, beyond the double range in both directions, yet stay far below the
      // size at which the two parsers differ.
      out += std::to_string(pick(400));
    }
  }

  std::mt19937 random_;
};

// Boost.JSON's parser as a second opinion on the grammar.
bool boostAccepts(const std::string& text) {
  boost::json::parse_options opt;
  // Boost.JSON gets the same depth limit and is told to accept invalid UTF-8, so that neither
  // setting causes a difference in the verdicts.
  opt.max_depth = kMaxDepth;
  opt.allow_invalid_utf8 = true;
  boost::json::error_code ec;
  (void)boost::json::parse(text, ec, {}, opt);
  return !ec;
}

// The two places where Boost.JSON's parser is stricter than the grammar: a
// \u escape of a surrogate outside a pair, and an exponent of 2^31 or more.
bool boostIsStricter(const std::string& text) {
  // Matches more than the real differences: the escapes of a proper pair, and a ten-digit exponent
  // such as 1000000000, which is below 2^31. That is harmless because the caller asks only after
  // the verdicts have already differed.
  static const std::regex kSurrogateOrHugeExponent(R"(\\u[dD][89a-fA-F]|[eE][-+]?[0-9]{10})");
  return std::regex_search(text, kSurrogateOrHugeExponent);
}

TEST(JsonTest, ValidAgreesWithBoostJsonOnGeneratedTexts) {
  TextGenerator generate(20240611);
  int checked = 0, broken = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string good = generate.WellFormed();
    for (const std::string& text : {good, generate.Broken(good)}) {
      bool boost = boostAccepts(text);
      // A text is skipped only when Valid accepts it, Boost.JSON refuses it and a known difference
      // is present. If Valid refuses what Boost.JSON accepts, the test fails, whatever the text
      // contains.
      if (Valid(text) != boost && !boost && boostIsStricter(text)) continue;
      SCOPED_TRACE(text);
      ASSERT_EQ(Valid(text), boost);
      ++checked;
      broken += boost ? 0 : 1;
    }
  }
  // Both sides of the verdict were well exercised.
  EXPECT_GT(broken, 5000);
  // Just 20000 texts are unedited, so passing this bound also takes edited texts that stayed
  // valid.
  EXPECT_GT(checked - broken, 20000);
}

// Covers the values read from texts at the edges of the grammar: numbers must come out as doubles,
// and escapes as UTF-8 bytes.
TEST(JsonTest, ParseTakesEveryEscapeAndNumberSize) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double number;
  } numbers[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e2147483648", kInf},
      {"-1E-2147483649", -0.0},
      {"1e-400", 0.0},
      {"0e99999999999999999999", 0.0},
      {"0.000000000000000000001e-320", 0.0},
      {"1234567890123456789012e300", kInf},
      {"2.5e-324", 4.9406564584124654e-324},
      {"-9223372036854775809", -9223372036854775808.0},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.text);
    base::Result<boost::json::value> v = Parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    // Checked before get_double. The last number is written as an integer but lies one below the
    // int64 range, so it too must be a double.
    ASSERT_TRUE(v->is_double());
    EXPECT_EQ(v->get_double(), c.number);
    // Needed because -0.0 == 0.0 holds: without it, losing the minus sign of -1E-2147483649 would
    // go unnoticed.
    EXPECT_EQ(std::signbit(v->get_double()), std::signbit(c.number));
  }
  struct Text {
    std::string text, want;
  } strings[] = {
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("cut \ud83d")", "cut \xEF\xBF\xBD"},
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\u0000\u00e9\"\\\/\b\f\n\r\t")", std::string("\0\xC3\xA9\"\\/\b\f\n\r\t", 11)},
  };
  for (const auto& c : strings) {
    SCOPED_TRACE(c.text);
    base::Result<boost::json::value> v = Parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_EQ(std::string(v->get_string()), c.want);
  }
  // Names go through the same decoding as string values, so a lone surrogate in a name must be
  // found under U+FFFD.
  auto key = Parse(R"({"\ud83d":1})");
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->get_object().contains("\xEF\xBF\xBD"));
}

// A text that merely stops too early is incomplete, while a wrong byte is a syntax error: "[1,"
// against "[1,]". The 10001 open brackets are never closed, yet the depth must be reported, since
// the limit is passed before the text ends.
TEST(JsonTest, ReadingErrorsSayWhatIsWrong) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "invalid JSON: incomplete JSON"},
      {"[1,", "invalid JSON: incomplete JSON"},
      {"\"\\u12", "invalid JSON: incomplete JSON"},
      {"[1,]", "invalid JSON: syntax error"},
      {"{\"a\":\x01}", "invalid JSON: syntax error"},
      {"\"a\nb\"", "invalid JSON: syntax error"},
      {R"(["\q"])", "invalid JSON: syntax error"},
      {R"(["\u12G4"])", "invalid JSON: expected hex digit"},
      {std::string(10001, '['), "invalid JSON: too deep"},
      {"{} {}", "invalid JSON: extra data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    base::Result<boost::json::value> v = Parse(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Message(), c.message);
    // Check has to give the same wording as Parse, since both translate failures of the same walk.
    base::Result<void> checked = Check(c.text);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().Message(), c.message);
  }
}

// Builds both shapes at exactly kMaxDepth, the deepest text that is accepted. The parsed value
// lives inside the lambda, so its destruction runs on the small stack as well as its construction.
TEST(JsonTest, DeepestNestingFitsASmallStack) {
  std::string arrays = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  std::string objects;
  for (std::size_t i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += '0';
  objects.append(kMaxDepth, '}');
  for (const std::string* text : {&arrays, &objects}) {
    testsupport::RunOnSmallStack([&] {
      EXPECT_TRUE(Valid(*text));
      // Built, read and let go: Boost.JSON frees a tree recursively, within
      // the stack a thread of a Windows program has.
      base::Result<boost::json::value> v = Parse(*text);
      ASSERT_TRUE(v.has_value());
    });
  }
}

}  // namespace
}  // namespace json
