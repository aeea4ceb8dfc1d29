// Tests for instants: the RFC 3339 text form both ways, offsets, arithmetic.
#include "base/instant.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Checks Instant against fixed texts and Unix counts: parsing, formatting, offsets, ordering and
// arithmetic. Tests that need a parsed instant go through this helper, which records a failed
// parse with its text and hands back the zero instant. The test then runs on and reports its other
// mismatches, where taking the value of an error would stop the whole program. The tests share no
// state, and the table loops trace each row so that a failure names its text.
Instant mustParse(std::string_view text) {
  Result<Instant> r = Instant::ParseRFC3339(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r.has_value() ? *r : Instant();
}

TEST(InstantTest, ZeroInstant) {
  Instant zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero, mustParse("0001-01-01T00:00:00Z"));
  EXPECT_TRUE(zero.Before(Instant::Now()));
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_FALSE(Instant::FromUnix(0, 0).IsZero());
}

TEST(InstantTest, FormatsInOwnOffsetWithShortestFraction) {
  struct Case {
    std::int64_t sec;
    std::int64_t nsec;
    const char* want;
  };
  // Nanoseconds count forward even before 1970: second -1 plus 999999999 is one nanosecond before
  // the epoch. Trailing zeros of the fraction go, so 250000000 prints as .25, while 1 needs nine
  // digits.
  const Case cases[] = {
      {1740830405, 250000000, "2025-03-01T12:00:05.25Z"},
      {1740830405, 0, "2025-03-01T12:00:05Z"},
      {1740830405, 1, "2025-03-01T12:00:05.000000001Z"},
      {1740830405, 123456789, "2025-03-01T12:00:05.123456789Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 999999999, "1969-12-31T23:59:59.999999999Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Instant::FromUnix(c.sec, c.nsec).FormatRFC3339(), c.want);
  }
}

TEST(InstantTest, ParsesAndKeepsOffsets) {
  // Each text is already in the form the formatter writes, with no trailing zero in a fraction and
  // Z for a zero offset; other spellings would not come back byte for byte.
  const char* roundTrips[] = {
      "2025-03-01T12:00:05.25Z",     "2025-03-01T12:00:05Z",
      "2025-03-01T17:30:05.5+05:30", "2025-02-28T23:00:00-08:00",
      "0000-01-01T00:00:00Z",        "9999-12-31T23:59:59.999999999Z",
      "2024-02-29T00:00:00+23:59",   "2025-03-01T12:00:05.000000001-00:01",
  };
  for (const char* text : roundTrips) {
    SCOPED_TRACE(text);
    EXPECT_EQ(mustParse(text).FormatRFC3339(), text);
  }

  Instant plus = mustParse("2025-03-01T13:00:00+01:00");
  Instant utc = mustParse("2025-03-01T12:00:00Z");
  EXPECT_EQ(plus.OffsetSeconds(), 3600);
  EXPECT_TRUE(plus.Equal(utc));
  EXPECT_FALSE(plus == utc);  // the offset is kept, so the text differs
  EXPECT_EQ(plus.UTC(), utc);
  // Half past midnight at +01:00 is 23:30 of the previous day in UTC, so the year depends on the
  // offset the instant carries.
  EXPECT_EQ(mustParse("2025-01-01T00:30:00+01:00").Year(), 2025);
  EXPECT_EQ(mustParse("2025-01-01T00:30:00+01:00").UTC().Year(), 2024);
}

TEST(InstantTest, ParsingAcceptsLenientForms) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Thirteen fraction digits come down to nine, and a zero offset is written as Z whatever its
  // sign was.
  const Case cases[] = {
      {"2025-03-01t12:00:05z", "2025-03-01T12:00:05Z"},
      {"2025-03-01T12:00:05.1234567891234Z", "2025-03-01T12:00:05.123456789Z"},
      {"2025-03-01T12:00:05.500000000Z", "2025-03-01T12:00:05.5Z"},
      {"2025-03-01T12:00:05-00:00", "2025-03-01T12:00:05Z"},
      {"2025-03-01T12:00:05.0+00:00", "2025-03-01T12:00:05Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mustParse(c.in).FormatRFC3339(), c.want);
  }
}

TEST(InstantTest, RejectsWhatIsNotRFC3339) {
  // 2100 has no 29 February, because a century year is a leap year only when 400 divides it. The
  // seconds field "-5" has the right width, so checking widths alone would let it through.
  const char* bad[] = {
      "",
      "2025-03-01",
      "2025-03-01T12:00:05",
      "2025-03-01 12:00:05Z",
      "2025-03-01T12:00Z",
      "2025-3-01T12:00:05Z",
      "25-03-01T12:00:05Z",
      "12025-03-01T12:00:05Z",
      "2025-13-01T12:00:05Z",
      "2025-00-01T12:00:05Z",
      "2025-02-29T12:00:05Z",
      "2100-02-29T12:00:05Z",
      "2025-04-31T12:00:05Z",
      "2025-03-00T12:00:05Z",
      "2025-03-01T24:00:00Z",
      "2025-03-01T12:60:00Z",
      "2025-03-01T23:59:60Z",
      "2025-03-01T12:00:05.Z",
      "2025-03-01T12:00:05,5Z",
      "2025-03-01T12:00:05+0100",
      "2025-03-01T12:00:05+24:00",
      "2025-03-01T12:00:05+01:60",
      "2025-03-01T12:00:05+1:00",
      "2025-03-01T12:00:05ZZ",
      "2025-03-01T12:00:05Z ",
      " 2025-03-01T12:00:05Z",
      "2025-03-01T12:00:05UTC",
      "2025-03-01T12:00:-5Z",
      "2025-03-01T12:00:05.5",
      "1740830405",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Instant::ParseRFC3339(text).has_value());
  }
  EXPECT_EQ(Instant::ParseRFC3339("tomorrow").error().Message(),
            "not an RFC 3339 date-time: \"tomorrow\"");
}

TEST(InstantTest, AddAndSub) {
  Instant t = Instant::FromUnix(100, 900000000);
  // 900000000 + 200000000 nanoseconds pass one second, so one is carried: 101 seconds and
  // 100000000 nanoseconds.
  EXPECT_EQ(t.Add(nanoseconds(200000000)), Instant::FromUnix(101, 100000000));
  EXPECT_EQ(t.Add(-nanoseconds(1000000000)), Instant::FromUnix(99, 900000000));
  EXPECT_EQ(t.Add(seconds(3600)).Sub(t), seconds(3600));
  EXPECT_EQ(Instant::FromUnix(99, 999999999).Sub(t), nanoseconds(-900000001));

  Instant plus = mustParse("2025-03-01T13:00:00+01:00");
  EXPECT_EQ(plus.Add(seconds(90)).FormatRFC3339(), "2025-03-01T13:01:30+01:00");

  // Far-apart instants clamp instead of wrapping around.
  Instant late = mustParse("9999-12-31T23:59:59Z");
  // A 64-bit count of nanoseconds spans about 292 years either way, far less than the nearly 9999
  // years here.
  EXPECT_EQ(late.Sub(Instant()), nanoseconds::max());
  EXPECT_EQ(Instant().Sub(late), nanoseconds::min());
  EXPECT_TRUE(Instant().Before(late));
  EXPECT_TRUE(late.After(Instant()));
}

TEST(InstantTest, NowIsUTCAndMoves) {
  Instant now = Instant::Now();
  EXPECT_EQ(now.OffsetSeconds(), 0);
  EXPECT_GT(now.Year(), 2020);
  // Two readings may be equal, so the second is only required not to be earlier.
  EXPECT_FALSE(Instant::Now().Before(now));
}

}  // namespace
}  // namespace base
