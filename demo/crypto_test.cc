// Tests of the demo's random tokens and PKCE challenge.
#include "demo/crypto.h"

#include <set>

#include <gtest/gtest.h>

namespace demo {
namespace {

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
