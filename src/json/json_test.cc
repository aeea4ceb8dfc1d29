#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

TEST(JsonTest, ValidAcceptsExactlyOneValue) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{}", true},       {" [1, 2] \r\n", true}, {"42", true},
      {"\"\xFF\"", true},  // bytes inside strings are not checked
      {"1e400", true},    {"-0", true},           {"{} {}", false},
      {"", false},        {"  ", false},          {"01", false},
      {"1.", false},      {"[1,]", false},        {"\"a\x01\"", false},
      {"nul", false},     {"{\"a\":1", false},
      {std::string(5000, '[') + std::string(5000, ']'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(Valid(c.text), c.valid);
  }
}

TEST(JsonTest, NestingIsLimitedToTenThousandLevels) {
  // The bound keeps a hostile text from making the reader's stack and memory
  // grow with its length; every reading operation applies it.
  auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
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
    std::string text = c.shape == std::string("arrays") ? arrays(c.depth) : objects(c.depth);
    EXPECT_EQ(Valid(text), c.accepted);
    EXPECT_EQ(Parse(text).has_value(), c.accepted);
    EXPECT_EQ(ParseFirst(text + " trailing").has_value(), c.accepted);
  }
}

TEST(JsonTest, ParseRoundsNumbersCorrectly) {
  auto v = Parse("[0.1, 9007199254740993, 1.7976931348623157e308, 123456789012345678901234567890]");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const auto& a = v->get_array();
  EXPECT_EQ(a[0].get_double(), 0.1);
  EXPECT_EQ(a[1].get_int64(), 9007199254740993);
  EXPECT_EQ(a[2].get_double(), 1.7976931348623157e308);
  EXPECT_EQ(a[3].get_double(), 123456789012345678901234567890.0);
  EXPECT_FALSE(Parse("1e400").has_value());
}

TEST(JsonTest, ParseFirstIgnoresWhatFollows) {
  auto v = ParseFirst("{\"a\":1} trailing <html>");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->at("a").get_int64(), 1);
  ASSERT_TRUE(ParseFirst("12").has_value());
  EXPECT_FALSE(ParseFirst("{\"a\":").has_value());
  EXPECT_FALSE(ParseFirst("").has_value());
  EXPECT_FALSE(Parse("{} x").has_value());
}

}  // namespace
}  // namespace json
