// Random tokens and PKCE challenges on the platform's SHA-256 and random source.
#include "demo/crypto.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/base64url.h"
#include "platform/crypto.h"

namespace demo {

// Both functions hand raw bytes to the encoder as characters: RandomToken encodes n freshly drawn
// ones behind its prefix, S256Challenge the digest of its input.
std::string RandomToken(std::string_view prefix, std::size_t n) {
  std::vector<std::uint8_t> buf(n);
  base::Result<void> drawn = platform::RandomBytes(buf);
  if (!drawn.has_value()) {
    std::fprintf(stderr, "quorvane-demo-endpoint: %s\n", drawn.error().Message().c_str());
    std::abort();
  }
  // The prefix stays unencoded; the default 32 bytes become 43 characters, because 256 bits fill
  // 42 groups of six and part of another.
  return std::string(prefix) + base::Base64URLEncode(std::string_view(
                                   reinterpret_cast<const char*>(buf.data()), buf.size()));
}

std::string S256Challenge(std::string_view verifier) {
  platform::SHA256Digest digest = platform::SHA256(verifier);
  return base::Base64URLEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace demo
