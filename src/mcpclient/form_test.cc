// Tests for the form encoding of OAuth request parameters.
#include "mcpclient/form.h"

#include <gtest/gtest.h>

namespace mcpclient {
namespace {

// Keys sort as unsigned bytes, so "B" (0x42) comes before "a" (0x61), and the key starting with
// 0xC3 comes last. The control-byte case passes an explicit length of 4, because a string built
// from the bare literal would end at its leading zero byte.
TEST(EncodeFormTest, ByteExact) {
  struct Case {
    const char* name;
    Form form;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"keys in ascending byte order",
       {{"b", {"2"}}, {"a", {"1"}}, {"B", {"3"}}, {"\xc3\xa9", {"4"}}},
       "B=3&a=1&b=2&%C3%A9=4"},
      {"values of a key in their order", {{"k", {"z", "a", ""}}}, "k=z&k=a&k="},
      {"empty value still written", {{"client_id", {""}}, {"token", {"t"}}}, "client_id=&token=t"},
      {"space as plus, others upper-case escapes",
       {{"code", {"a b&c=d+e/f?g#h%i"}}},
       "code=a+b%26c%3Dd%2Be%2Ff%3Fg%23h%25i"},
      {"unreserved bytes stay", {{"v", {"AZaz09-_.~"}}}, "v=AZaz09-_.~"},
      {"controls and high bytes", {{"v", {std::string("\x00\x1f\x7f\xff", 4)}}}, "v=%00%1F%7F%FF"},
      {"keys are escaped too", {{"a key", {"v"}}, {"k&", {"v"}}}, "a+key=v&k%26=v"},
      {"URL value",
       {{"redirect_uri", {"http://127.0.0.1:5000/callback"}}},
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, since one assertion serves the whole table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeForm(c.form), c.want);
  }
}

}  // namespace
}  // namespace mcpclient
