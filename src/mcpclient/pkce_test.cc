// Tests for PKCE challenges and random values.
#include "mcpclient/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace mcpclient {
namespace {

// Checks the challenge against fixed answers, and the random values, which cannot be predicted, by
// their form and by being distinct.
TEST(PKCETest, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(PKCEChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The digest of no bytes is still 32 bytes, so an empty verifier gives 43 characters.
  EXPECT_EQ(PKCEChallenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(PKCETest, RandomValuesAre43UrlSafeCharactersAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    base::Result<std::string> v = RandomValue();
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    SCOPED_TRACE(*v);
    ASSERT_EQ(v->size(), 43u);
    EXPECT_EQ(
        v->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    seen.insert(*v);
  }
  // A repeated value would collapse in the set and leave fewer than 8.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace mcpclient
