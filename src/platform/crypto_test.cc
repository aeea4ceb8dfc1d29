// Tests for SHA-256 against known digests, and for the random source.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/strings.h"

namespace platform {
namespace {

std::string hex(const SHA256Digest& d) {
  std::string out;
  for (std::uint8_t b : d) base::AppendHex(out, b, 2);
  return out;
}

TEST(CryptoTest, SHA256MatchesKnownDigests) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 8));
    EXPECT_EQ(hex(SHA256(c.in)), c.want);
  }
}

TEST(CryptoTest, RandomBytesFillsTheWholeBufferWithFreshValues) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t buf[32] = {};
    ASSERT_TRUE(RandomBytes(buf).has_value());
    seen.emplace(reinterpret_cast<const char*>(buf), sizeof buf);
  }
  EXPECT_EQ(seen.size(), 4u);
  // The last byte is written too: all-zero tails in 64 draws would be a fault.
  int zeroTails = 0;
  for (int i = 0; i < 64; ++i) {
    std::uint8_t buf[33] = {};
    ASSERT_TRUE(RandomBytes(buf).has_value());
    zeroTails += buf[32] == 0 && buf[31] == 0;
  }
  EXPECT_LT(zeroTails, 8);
}

}  // namespace
}  // namespace platform
