// Tests for the compact JSON writer: string escapes, numbers, sorted members.
#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/deepest_nesting_test.h"
#include "json/json.h"
#include "tests/support/small_stack.h"

namespace json {
namespace {

// Compares the writer's output byte for byte, first for strings and numbers alone, then for whole
// values. The value tests go through Parse, so they also fix how a number's text survives the trip
// into a double and back out. The last one runs both directions on a small stack.
TEST(WriterTest, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t\x01\x1f\x7f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&</a>", "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"a\xFF\xFE"
       "b",
       "\"a\\ufffd\\ufffdb\""},
      {"\xE2\x80", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// The form changes at 1e-6 and 1e21. For 1e-6 the decimal point falls at -6 + 1 = -5, so five
// zeros follow "0." before the digit.
TEST(WriterTest, NumbersInShortestForm) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {1, "1"},
      {1.5, "1.5"},
      {-0.0, "-0"},
      {0, "0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-100, "1e-100"},
      {9007199254740993.0, "9007199254740992"},
      {12345678901234567890.0, "12345678901234567000"},
      {-0.000123, "-0.000123"},
      {-2.5e21, "-2.5e+21"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendNumber(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// The 23-digit x is above 1e21, hence the exponent form; 1.0 loses its fraction.
TEST(WriterTest, ValueSortsMembersAndWritesNumbersAsDoubles) {
  auto v = Parse(R"({"b":[1.0,true,null],"a":{"y":"<","x":12345678901234567890123}})");
  ASSERT_TRUE(v.has_value());
  std::string out;
  AppendValue(out, *v);
  EXPECT_EQ(out, R"({"a":{"x":1.2345678901234568e+22,"y":"\u003c"},"b":[1,true,null]})");
}

// Only the infinite side turns into null: 1e-400 has become zero and stays a number.
TEST(WriterTest, ValueWritesNumbersBeyondTheDoubleRangeAsNull) {
  auto v = Parse(R"([1e400,-1e400,1e-400,{"x":1e2147483648}])");
  ASSERT_TRUE(v.has_value());
  std::string out;
  AppendValue(out, *v);
  EXPECT_EQ(out, R"([null,null,0,{"x":null}])");
}

TEST(WriterTest, ValueOfTheDeepestNestingOnASmallStack) {
  for (const auto& c : DeepestNesting("true", "0")) {
    testsupport::RunOnSmallStack([&] {
      auto v = Parse(c.first);
      ASSERT_TRUE(v.has_value());
      std::string out;
      AppendValue(out, *v);
      // Compared inside EXPECT_TRUE, so a mismatch does not print both very long texts.
      EXPECT_TRUE(out == c.second);
    });
  }
}

}  // namespace
}  // namespace json
