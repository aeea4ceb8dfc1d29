// Tests for query decoding and percent-escapes.
#include "platform/url_values.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Checks the query functions on literal inputs, comparing whole results, so that an extra key or a
// wrong order of values fails too. The parsing table puts a good pair after most of the bad ones
// to show that parsing goes on past a dropped pair.
TEST(URLValuesTest, ParseQueryDecodesAndDropsBadPairs) {
  struct Case {
    std::string raw;
    URLValues want;
  } cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"code=a+b%20c%2B", {{"code", {"a b c+"}}}},
      {"flag&empty=", {{"flag", {""}}, {"empty", {""}}}},
      {"=v&&x=1", {{"", {"v"}}, {"x", {"1"}}}},
      {"k=a=b", {{"k", {"a=b"}}}},
      // Malformed escapes and semicolons drop their pair only.
      {"bad=%zz&good=1", {{"good", {"1"}}}},
      {"bad=%4&good=1", {{"good", {"1"}}}},
      {"%g1=x&good=1", {{"good", {"1"}}}},
      {"a=1;b=2&good=1", {{"good", {"1"}}}},
      {"tail=%", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(ParseQuery(c.raw), c.want);
  }
}

TEST(URLValuesTest, FirstValue) {
  // ParseQuery adds a value with every key it makes, so a key without values has to be built by
  // hand.
  URLValues v{{"a", {"1", "2"}}, {"none", {}}};
  EXPECT_EQ(FirstValue(v, "a"), "1");
  EXPECT_EQ(FirstValue(v, "none"), "");
  EXPECT_EQ(FirstValue(v, "missing"), "");
}

TEST(URLValuesTest, PercentDecode) {
  // "%62" is 6 * 16 + 2 = 98, the letter b; the plus stays because the flag is false.
  EXPECT_EQ(PercentDecode("/call%62ack+x", false), "/callback+x");
  EXPECT_EQ(PercentDecode("a+b", true), "a b");
  EXPECT_EQ(PercentDecode("%zz", false), std::nullopt);
  EXPECT_EQ(PercentDecode("%a", false), std::nullopt);
}

}  // namespace
}  // namespace platform
