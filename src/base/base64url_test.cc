// Tests for unpadded base64url against the RFC 4648 vectors.
#include "base/base64url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64URLTest, EncodesWithoutPadding) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // The RFC 4648 test vectors, padding dropped.
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters that differ from standard base64.
      {"\xFB\xFF", "-_8"},
      {std::string("\x00\x00\x3E", 3), "AAA-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Base64URLEncode(c.in), c.want);
  }
}

TEST(Base64URLTest, ThirtyTwoBytesGiveFortyThreeCharacters) {
  std::string bytes(32, '\xFF');
  EXPECT_EQ(Base64URLEncode(bytes), std::string(42, '_') + "8");
}

}  // namespace
}  // namespace base
