// Tests for JSON values kept as text: copying, writing, members, kinds, the deepest nesting.
#include "json/raw.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "json/deepest_nesting_test.h"
#include "json/json.h"
#include "json/writer.h"
#include "tests/support/small_stack.h"

namespace json {
namespace {

// Puts a failure into the returned text, so that a case whose input is refused shows the reader's
// message in the comparison.
std::string compact(std::string_view text) {
  base::Result<RawValue> v = RawValue::From(text);
  if (!v.has_value()) return "error: " + v.error().Message();
  std::string out;
  AppendValue(out, *v);
  return out;
}

TEST(RawTest, FromKeepsOneValueWithoutTheSpaceAroundIt) {
  base::Result<RawValue> v = RawValue::From(" \r\n{ \"a\" : [1, 2.50] }\t");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Text(), "{ \"a\" : [1, 2.50] }");
  for (const char* bad : {"", "  ", "{} {}", "[1,", "\"\\ud83d", "\v1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RawValue::From(bad).has_value());
  }
}

TEST(RawTest, WritesTheCompactFormOfAGenericValue) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"7", "7"},
      {"1.0", "1"},
      {"-0", "-0"},
      {"12345678901234567890", "12345678901234567000"},
      {"1E21", "1e+21"},
      {"0.0000001", "1e-7"},
      // A number beyond the double range has no JSON form but null.
      {"1e400", "null"},
      {"-1e2147483648", "null"},
      {"1e-400", "0"},
      {"[1, 1e400, -1e400]", "[1,null,null]"},
      {R"( "a<b>&c" )", R"("a\u003cb\u003e\u0026c")"},
      {R"("\u0041\/\ud83d\ude00 \ud83d \u2028")", "\"A/\xF0\x9F\x98\x80 \xEF\xBF\xBD \\u2028\""},
      {"\"\xFF\"", R"("\ufffd")"},
      {"[ true , false , null , [ ] , { } ]", "[true,false,null,[],{}]"},
      {R"({"b":1,"a":{"z":[{"y":2,"x":1}],"\u0061a":3},"":0})",
       R"({"":0,"a":{"aa":3,"z":[{"x":1,"y":2}]},"b":1})"},
      // Names in byte order; of repeated names the last one counts.
      {R"({"\u00e9":1,"z":2,"Z":3,"a":4,"a":5,"a":6})", "{\"Z\":3,\"a\":6,\"z\":2,\"\xC3\xA9\":1}"},
      {R"({"a":[1],"a":{"b":[2]}})", R"({"a":{"b":[2]}})"},
      {R"([{"a":1,"a":[{"c":0,"b":1}]},{"a":2}])", R"([{"a":[{"b":1,"c":0}]},{"a":2}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact(c.text), c.want);
  }
}

TEST(RawTest, ForEachMemberInDocumentOrder) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto visit = [&](std::string_view name, std::string_view value) {
    // Both views are copied, because the name refers to a string that ForEachMember rebuilds for
    // each member.
    seen.emplace_back(std::string(name), std::string(value));
  };
  // The name b is visited twice, in document order: unlike AppendValue, the walk neither sorts nor
  // drops repeated names. Values arrive as written, inner spaces included.
  ASSERT_TRUE(
      ForEachMember(R"( { "b" : [1, {"x":2}] ,"a\u0062":"s", "b":null,"n":-1.5e3 } )", visit)
          .has_value());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"b", R"([1, {"x":2}])"}, {"ab", R"("s")"}, {"b", "null"}, {"n", "-1.5e3"}}));

  // From here on `seen` has to stay empty, through the two memberless texts and every failing case
  // below.
  seen.clear();
  ASSERT_TRUE(ForEachMember("{}", visit).has_value());
  ASSERT_TRUE(ForEachMember(" null ", visit).has_value());
  EXPECT_TRUE(seen.empty());

  struct Case {
    const char* text;
    const char* message;
  } bad[] = {
      {"[1]", "json: cannot decode array into record"},
      {"\"x\"", "json: cannot decode string into record"},
      {"-2", "json: cannot decode number into record"},
      {"true", "json: cannot decode bool into record"},
      // Nothing is visited in a text that turns out not to be JSON.
      {R"({"a":1,"b":)", "invalid JSON: incomplete JSON"},
      {R"({"a":1} x)", "invalid JSON: extra data"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    base::Result<void> r = ForEachMember(c.text, visit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
    // In {"a":1,"b": the member a is complete, yet it must not be visited: the whole text is
    // checked before the first visit.
    EXPECT_TRUE(seen.empty());
  }
}

// Each pair holds an input and its expected compact form. The value, its copy and the output all
// live in the lambda, so they are destroyed on the small stack too.
TEST(RawTest, DeepestNestingIsCopiedAndWrittenOnASmallStack) {
  for (const auto& c : DeepestNesting("0", "1")) {
    testsupport::RunOnSmallStack([&] {
      base::Result<RawValue> v = RawValue::From(c.first);
      ASSERT_TRUE(v.has_value());
      RawValue copy = *v;
      std::string out;
      AppendValue(out, copy);
      // Comparing inside EXPECT_TRUE keeps a failure from printing both very long texts.
      EXPECT_TRUE(out == c.second);
    });
  }
}

// The first byte after white space decides, so an unfinished "[" or a single quote is enough to
// name the kind.
TEST(RawTest, KindOfTheValueAtTheStart) {
  struct Case {
    const char* text;
    const char* kind;
  } cases[] = {{" {}", "object"}, {"[", "array"},   {"\"", "string"},  {"-1", "number"},
               {"0", "number"},   {"true", "bool"}, {"false", "bool"}, {"null", "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // EXPECT_STREQ compares the characters; EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(KindOf(c.text), c.kind);
  }
}

}  // namespace
}  // namespace json
