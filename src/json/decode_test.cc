// Tests for decoding JSON objects into records, member by member.
#include "json/decode.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace json {
namespace {

// Checks name matching, null handling and the refusal of wrong types on a small record. The tests
// hand JSON text to the decode helper, which parses it and then decodes it, so a failure of either
// step comes back through the same result.
struct Record {
  std::string name;
  std::int64_t count = 0;
  std::vector<std::string> list;
};

base::Result<void> decode(std::string_view text, Record& r) {
  auto v = Parse(text);
  if (!v.has_value()) return v.error();
  return FieldSet()
      .Text("name", &r.name)
      .Int64("count", &r.count)
      .TextList("list", &r.list)
      .Decode(*v);
}

TEST(DecodeTest, MatchesExactThenIgnoringCaseInDocumentOrder) {
  Record r;
  ASSERT_TRUE(decode(R"({"NAME":"a","count":3,"list":["x"],"extra":{}})", r).has_value());
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.list, std::vector<std::string>{"x"});
  Record later;
  // "Name" matches only when case is ignored, yet it replaces the value from the exact match
  // because it comes later.
  ASSERT_TRUE(decode(R"({"name":"a","Name":"b"})", later).has_value());
  EXPECT_EQ(later.name, "b");
}

TEST(DecodeTest, NullLeavesFieldsAndWrongTypesFail) {
  Record r;
  r.name = "kept";
  ASSERT_TRUE(decode(R"({"name":null})", r).has_value());
  EXPECT_EQ(r.name, "kept");
  ASSERT_TRUE(decode("null", r).has_value());

  // 1.0 and 1e3 are whole numbers but not integer text, and 9223372036854775808 is one past the
  // largest signed 64-bit value. The last two texts are neither an object nor null.
  for (const char* bad : {R"({"count":1.0})", R"({"count":"1"})", R"({"count":1e3})",
                          R"({"count":9223372036854775808})", R"({"name":1})", "[]", "3"}) {
    SCOPED_TRACE(bad);
    Record x;
    EXPECT_FALSE(decode(bad, x).has_value());
  }
  // A bad member does not stop the others from being read.
  Record partial;
  // The bad member comes first, so a filled name proves that decoding went on past the error.
  EXPECT_FALSE(decode(R"({"count":"x","name":"n"})", partial).has_value());
  EXPECT_EQ(partial.name, "n");
}

}  // namespace
}  // namespace json
