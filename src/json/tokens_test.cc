// Tests for the values of JSON string and number tokens.
#include "json/tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json {
namespace {

// Feeds tables of tokens to AppendUnescaped and NumberValue and compares the results exactly. The
// escape cases compare bytes, and raw bytes such as \xFF must come through unchanged, since only a
// backslash starts any decoding. The number cases reach past both ends of the double range, where
// the choice between infinity and zero falls to tooLarge.
TEST(TokensTest, UnescapedText) {
  struct Case {
    std::string inner, want;
  } cases[] = {
      {"plain \xC3\xA9 \xFF", "plain \xC3\xA9 \xFF"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20AC\uffff)", "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
      {R"(\u0000)", std::string(1, '\0')},
      // A pair is one character; a surrogate outside a pair is U+FFFD.
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},
      {R"(cut \ud83d)", "cut \xEF\xBF\xBD"},
      {R"(\ud83d\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\ud83d\n)", "\xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    // Text already in place shows that the function appends and does not overwrite.
    std::string out = "[";
    AppendUnescaped(out, c.inner);
    EXPECT_EQ(out, "[" + c.want);
  }
}

// Two cases whose exponent alone misleads: 30 digits with e290 give a power of 29 + 290 = 319, so
// infinity, and 21 digits with e-420 give 20 - 420 = -400, so zero.
TEST(TokensTest, NumberValueOfAnySize) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", kInf},
      {"1e400", kInf},
      {"-1E+400", -kInf},
      {"1e2147483648", kInf},
      {"1e99999999999999999999999", kInf},
      {"123456789012345678901234567890e290", kInf},
      {"0.0000000001e318", 1e308},
      {"4.9e-324", 4.9406564584124654e-324},
      {"2e-324", 0.0},
      {"-1e-400", -0.0},
      {"1e-2147483649", 0.0},
      {"100000000000000000000e-420", 0.0},
      {"0e999999999999", 0.0},
      {"-0.000e-99999999999", -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double d = NumberValue(c.text);
    EXPECT_EQ(d, c.want);
    // 0.0 and -0.0 compare equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(d), std::signbit(c.want));
  }
}

}  // namespace
}  // namespace json
