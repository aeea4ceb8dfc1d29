// Tests for durations: the unit text form both ways and its limits.
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

// Checks the text form of durations in both directions: tables of accepted and refused strings go
// through the parser, then fixed durations through the formatter. The accepted table ends at both
// limits of the 64-bit count, where the magnitude 1<<63 is valid only with a minus sign.
TEST(DurationTest, ParsesUnitForms) {
  struct Case {
    std::string in;
    Duration want;
  } cases[] = {
      {"0", 0s},
      {"90s", 90s},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"-5s", -5s},
      {"+2ms", 2ms},
      {"300us", 300us},
      {"1\xC2\xB5s", 1us},
      {"1\xCE\xBCs", 1us},
      {".5s", 500ms},
      {"1.s", 1s},
      {"2h45m", 165min},
      {"9223372036854775807ns", Duration(INT64_MAX)},
      {"-9223372036854775808ns", Duration::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(*d, c.want);
  }
}

TEST(DurationTest, RejectsMalformedValues) {
  // In "1h-1m" the unit name runs up to the next digit, so it is read as "h-" and matches no unit.
  // The long negative value reaches 1<<63 exactly before its final 1ns, which no longer fits.
  for (const char* bad : {"90", "", "-", "s", ".s", "1x", "1.5", "5 s", "1h-1m",
                          "9223372036854775808ns", "1e3s", "--1s", "-2562047h47m16.854775808s1ns",
                          // Each part fits; their sum, 1<<64, must not wrap around to zero.
                          "9223372036854775808ns9223372036854775808ns"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDuration(bad).has_value());
  }
}

TEST(DurationTest, FormatsStandardText) {
  EXPECT_EQ(FormatDuration(5min), "5m0s");
  EXPECT_EQ(FormatDuration(0s), "0s");
  EXPECT_EQ(FormatDuration(1h + 2min + 3500ms), "1h2m3.5s");
  EXPECT_EQ(FormatDuration(1500us), "1.5ms");
  EXPECT_EQ(FormatDuration(-90s), "-1m30s");
  EXPECT_EQ(FormatDuration(Duration(7)), "7ns");
}

}  // namespace
}  // namespace base
