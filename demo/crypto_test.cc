// Tests of the demo's base64url and PKCE challenge.
#include "demo/crypto.h"

#include <set>

#include <gtest/gtest.h>

namespace demo {
namespace {

TEST(CryptoTest, Base64URLWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}, {"\xff\xff\xfe", "___-"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(Base64URL(in), want);
  }
}

TEST(CryptoTest, S256ChallengeOfTheRFC7636Example) {
  EXPECT_EQ(S256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CryptoTest, RandomTokensAreFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string t = RandomToken("at-");
    EXPECT_EQ(t.size(), 3u + 43u);
    EXPECT_TRUE(t.starts_with("at-"));
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace demo
